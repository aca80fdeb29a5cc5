// A record's window within the loaded period (2000-01..2002-12): the
// months a record visits, and those of them without data.
#pragma once

#include <cstdint>

#include "gridmean/record.hpp"
#include "gridmean/store.hpp"

namespace gridmean {

// The part of a window inside the loaded period. A start before 2000 becomes
// 2000-01 (only the year is compared); the end is lowered to 2002-12.
struct WindowSpan {
  std::int32_t year = 0;  // first month visited
  std::int32_t month = 0;
  std::int32_t end_serial = 0;  // year * 12 + month of the last one
  std::int32_t months = 0;      // months visited; 0: the record writes nothing
};

// The dates must have passed the record checks (years 1916..2016).
WindowSpan clip_window(const RecordWindow& w);

// The window's length in months as read, end minus start plus one; 0 for a
// window that ends before it starts. The dates must have passed the record
// checks.
std::int32_t months_asked(const RecordWindow& w);

// The months of `span` for which no monthly file lists the cell, which the
// window mean counts as 0.0. A listed cell's line gives every value column,
// each stored at the floor or above, so a month is unlisted exactly where its
// first value is 0.0. The cell must lie inside its domain's ranges.
std::int32_t months_without_data(const MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span);

}  // namespace gridmean
