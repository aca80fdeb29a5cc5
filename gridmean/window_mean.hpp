// Window means: for a located record, walks the months of its window that lie
// in 2000-01..2002-12, sums every value column of its cell month by month in
// 4-byte reals, divides by the number of months and writes one summary row
// (while a series sink receives the record's series lines). Also the
// summary table's header line.
#pragma once

#include "gridmean/record.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_span.hpp"

namespace gridmean {

void write_summary_header(const MonthlyGridStore& store);

class SeriesSink;

// Computes the window means of a located record and writes its summary row;
// its series lines go to `series`.
void process_window(MonthlyGridStore& store, const CellLocation& cell, const RecordWindow& w, SeriesSink& series);

}  // namespace gridmean
