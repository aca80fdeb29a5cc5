// The series files: one per value column, named after the column with ".csv",
// holding per located record its window as read and that column's value for
// every visited month, followed by a line holding a single blank.
#pragma once

#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/store.hpp"
#include "text/render.hpp"
#include "text/streams.hpp"

namespace gridmean {

class SeriesFileSet {
 public:
  // Opens (creating or replacing) one file per value column of the header,
  // in column order, and writes each file's header line. A file that is
  // the one behind standard input, output or error, or one of the monthly
  // files read, is refused before anything in it is cut.
  void open(const MonthlyGridStore& store);

  void start_rows(const RecordWindow& w);
  // The values of `months` months, month by month, file k receiving
  // "," and value k of the month; a month's nvalues values lie side by
  // side, `step` floats after those of the month before.
  void add_months(const float* values, int months, std::size_t step);
  // The same, rendered from the kept codes that lie beside the values in
  // the same order; a code still 0 is made from its value first and kept.
  void add_kept_months(const float* values, text::E12Code* codes, int months, std::size_t step);
  // Ends the line of every file with a blank: once after a record's months
  // (the end of its row), once after its summary row (a line of one blank).
  void end_lines();
  void close();

 private:
  std::vector<int> units_;
  std::vector<text::OutputStream*> files_;
};

}  // namespace gridmean
