// The series files: one per value column, named after the column with ".csv",
// holding per located record its window as read and that column's value for
// every visited month, followed by a line holding a single blank.
#pragma once

#include <cstring>
#include <vector>

#include "gridmean/kept_renderings.hpp"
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
  // The same from kept renderings: file k receives the 13 bytes at
  // fields + k * kKeptField ("," and the e12.3 text of its value).
  void add_kept_month(const char* fields) {
    for (text::OutputStream* out : files_) {
      char* p = out->reserve(kKeptField);
      std::memcpy(p, fields, kKeptField);
      out->commit_to(p + kKeptField);
      out->end_write(false);
      fields += kKeptField;
    }
  }
  // Ends the line of every file with a blank: once after a record's months
  // (the end of its row), once after its summary row (a line of one blank).
  void end_lines();
  void close();

 private:
  std::vector<int> units_;
  std::vector<text::OutputStream*> files_;
};

}  // namespace gridmean
