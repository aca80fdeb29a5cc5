// Series rows written in place, for gridmean-split: the chunks of one table
// run side by side, each a gridmean started as
//
//     gridmean --place-series FD FOLDER
//
// and all of them write one set of series files in FOLDER, each chunk its
// own byte range, so that nothing is copied after they end. Such a run
// reads its records and writes its summary as any run does, but keeps each
// located record's identifier, window and cell (16 bytes) instead of writing
// its series lines. When its record phase ends (at the end of input, at a
// stop, at a run-time error of a record or of the summary), it tells
// gridmean-split on the connected socket FD what its lines take in every
// series file, waits for the byte where they begin, and writes them there
// in blocks of 1 MiB. The exchange, one line each, numbers in decimal:
//
//   run   -> split: "rows HEADER BYTES FILES END", then FILES lines, the
//                   files' names (in column order). HEADER: bytes of a
//                   header line; BYTES: of this run's lines in each file (a
//                   record of m months gives 38 + 13 m: fixed-width fields);
//                   END: "normal" when the input ended, else "last".
//   split -> run:   "at OFFSET". OFFSET 0: this run makes (empties) the
//                   files and writes their header lines, then its lines.
//   run   -> split: "open" once the files are open (made), its range
//                   reserved on the disk.
//   run   -> split: "written BYTES" once every line is written.
//
// A socket that ends before the offset came ends the run with a run-time
// error, nothing written. The kept records stay in memory up to 1 Mi of
// them; beyond, they go in blocks to a file without a name in the working
// folder, so that a chunk's memory does not grow with its records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/series_files.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_mean.hpp"

namespace gridmean {

class PlacedSeries {
 public:
  // The socket and the folder of the series files, from the command line.
  PlacedSeries(int socket, std::string folder);
  ~PlacedSeries();
  PlacedSeries(const PlacedSeries&) = delete;
  PlacedSeries& operator=(const PlacedSeries&) = delete;

  // A located record whose window has months.
  void keep(const RecordWindow& w, const CellLocation& cell, const WindowSpan& span);

  // The record phase has ended (`normal`: at the end of input): the
  // exchange with gridmean-split, and every kept record's lines written
  // into `series`, which is left open (closed by the run's end).
  void finish(MonthlyGridStore& store, SeriesFileSet& series, bool normal);

 private:
  struct Kept {
    std::int32_t idnumber;
    std::int16_t year_in, year_out;
    std::int16_t ix, iy;
    std::int8_t month_in, month_out, domain;
  };
  static_assert(sizeof(Kept) == 16);
  void spill();
  void say(const std::string& line);
  std::string hear();

  int socket_;
  std::string folder_;
  std::vector<Kept> kept_;
  int spill_fd_ = -1;
  std::uint64_t spilled_ = 0;  // records in the spill file
  std::uint64_t bytes_ = 0;    // of the kept records' lines in each file
  bool finished_ = false;
};

}  // namespace gridmean
