// The series files: one per value column, named after the column with ".csv",
// holding per located record its window as read and that column's value for
// every visited month, followed by a line holding a single blank.
#pragma once

#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/store.hpp"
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
  // The values of one month, one per file.
  void add_month(const float* values);
  // Ends the line of every file with a blank: once after a record's months
  // (the end of its row), once after its summary row (a line of one blank).
  void end_lines();
  void close();

 private:
  std::vector<int> units_;
  std::vector<text::OutputStream*> files_;
};

}  // namespace gridmean
