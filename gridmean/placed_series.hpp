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
// series lines. It talks with gridmean-split on the socket in the messages
// of text/chunk_exchange.hpp: the first chunk says the files' names where a
// run opens its series files, is told to make them, makes them and says so;
// every chunk, when its record phase ends (however it ends), says the bytes
// of its lines, is told where they begin, reserves its range, writes them
// there and says so. A socket that ends before an answer came ends the run
// with a run-time error. The kept records stay in memory up to 1 Mi of
// them; beyond, they go in blocks to a file without a name in the working
// folder, so that a chunk's memory does not grow with its records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gridmean/record.hpp"
#include "gridmean/series_files.hpp"
#include "gridmean/series_sink.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_span.hpp"
#include "text/chunk_exchange.hpp"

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
  void say(const text::exchange::FromChunk& message);
  text::exchange::FromSplit hear();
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
