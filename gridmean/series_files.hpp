// The series files: one per value column, named after the column with ".csv",
// holding per located record its window as read and that column's value for
// every visited month, followed by a line holding a single blank.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/store.hpp"
#include "text/render.hpp"
#include "text/streams.hpp"

namespace gridmean {

// How each series file is opened where a run opens them. A failure is
// reported at `where`: the one place SeriesFileSet::open opens a file.
class SeriesOpening {
 public:
  virtual void file(int unit, const std::string& name, const std::source_location& where) const = 0;

 protected:
  ~SeriesOpening() = default;
};

class SeriesFileSet {
 public:
  // Opens (creating or replacing) one file per value column of the header,
  // in column order, and writes each file's header line. A file that is
  // the one behind standard input, output or error, or one of the monthly
  // files read, is refused before anything in it is cut.
  // Each file is opened by `opening`: made in the working folder, or
  // made (emptied) in a folder where other runs write their own ranges of
  // them (text::open_stream_placed).
  void open(const MonthlyGridStore& store, const SeriesOpening& opening);
  // The files made by another run in the folder open on `folder`, to write
  // `bytes` bytes each from byte `offset` on, without header lines; each
  // must be the file `same` names (in column order).
  // `peer`: the socket of gridmean-split, which must hold its end while
  // they are written (text::open_stream_placed).
  void open_placed(const MonthlyGridStore& store, int folder, int peer, std::uint64_t offset, std::uint64_t bytes,
                   const std::vector<text::FileId>& same);
  // Reserves `bytes` bytes from `offset` on in every file (open placed).
  void reserve(std::uint64_t offset, std::uint64_t bytes);
  // The files' names, in column order.
  static std::vector<std::string> names(const MonthlyGridStore& store);
  // The bytes of every file's header line, its line end included.
  static std::uint64_t header_bytes();
  // The bytes a record visiting `months` months gives every file: its row
  // and the line of one blank after it.
  static std::uint64_t record_bytes(int months);
  // The bytes handed to the system in each file since it was opened (the
  // same in all of them); 0 with no files.
  std::uint64_t written() const;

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
  // Hands every buffered byte of every file to the system.
  void flush();
  void close();

 private:
  std::vector<int> units_;
  std::vector<text::OutputStream*> files_;
};

}  // namespace gridmean
