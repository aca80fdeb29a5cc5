// Series lines written in place, for gridmean-split: the chunks of one
// table run side by side, each a gridmean started with
//
//     GRIDMEAN_PLACE_SERIES="SOCKET FOLDER first|later"
//
// in its environment (kept by wrappers that drop arguments), and all of
// them write one set of series files in FOLDER, each chunk its own byte
// range, so that nothing is copied after they end. Such a run reads its
// records and writes its summary as any run does, but keeps each located
// record's identifier, window and cell (16 bytes) instead of writing its
// series lines. The exchange with gridmean-split on the connected socket,
// one line each, numbers in decimal:
//
//   first chunk, where a run opens its series files:
//     run   -> split: "names HEADER FILES", then FILES lines, the files'
//                     names in column order (HEADER: bytes of a header line);
//     split -> run:   "make" once the names are checked against the run's
//                     inputs; the run then makes (empties) the files and
//                     writes their header lines there, as any run does
//                     (failing where any run would), and says "open".
//   every chunk, when its record phase ends (at the end of input, a stop, a
//   run-time error of a record or of the summary):
//     run   -> split: "rows HEADER BYTES FILES END" and the FILES names.
//                     BYTES: of this run's lines in each file (a record of
//                     m months gives 38 + 13 m: fixed-width fields); END:
//                     "normal" when the input ended, else "last";
//     split -> run:   "at OFFSET", the byte its lines begin at (the first
//                     chunk's: after the header lines);
//     run   -> split: "written BYTES" once every line is written, its range
//                     reserved on the disk before the first (a later chunk
//                     also says "open" once it has opened the files).
//
// A socket that ends before an answer came ends the run with a run-time
// error. The kept records stay in memory up to 1 Mi of them; beyond, they
// go in blocks to a file without a name in the working folder, so that a
// chunk's memory does not grow with its records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/series_files.hpp"
#include "gridmean/series_sink.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_mean.hpp"

namespace gridmean {

class PlacedSeries final : public SeriesSink {
 public:
  // The socket, the folder of the series files, and whether this run is the
  // first chunk. Fails (run-time error) when the folder cannot be opened.
  PlacedSeries(int socket, const std::string& folder, bool first);
  // From GRIDMEAN_PLACE_SERIES (removed from the environment); null when
  // it is not set. A value that is not one ends the run with a run-time
  // error.
  static std::unique_ptr<PlacedSeries> from_environment();
  ~PlacedSeries() override;
  PlacedSeries(const PlacedSeries&) = delete;
  PlacedSeries& operator=(const PlacedSeries&) = delete;

  // Where a run opens its series files: the first chunk makes them.
  void begin(MonthlyGridStore& store) override;
  void ahead(MonthlyGridStore&, const CellLocation&, const WindowSpan&) override {}
  // The record's identifier, window and cell are kept.
  void row(MonthlyGridStore& store, const float* values, const CellLocation& cell, const RecordWindow& w,
           const WindowSpan& span) override;
  void row_end() override {}
  // The record phase has ended (`normal`: at the end of input): the
  // exchange with gridmean-split, and every kept record's lines written;
  // at a normal end the files are closed.
  void end(bool normal) override;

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
  void finish(bool normal);

  MonthlyGridStore* store_ = nullptr;  // set once the files are open
  SeriesFileSet files_;
  int socket_;
  int folder_ = -1;
  bool first_;
  std::vector<Kept> kept_;
  int spill_fd_ = -1;
  std::uint64_t spilled_ = 0;  // records in the spill file
  std::uint64_t bytes_ = 0;    // of the kept records' lines in each file
  bool finished_ = false;
};

}  // namespace gridmean
