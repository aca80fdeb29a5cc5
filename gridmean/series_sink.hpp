// Where the record phase's series lines go: one sink, chosen once by the
// program's main for the whole run. The window kernel hands every located
// record with months to it in three steps (ahead of the means, the row
// before the summary row, the row's end after it); the run's end, however
// it comes (text::RunCloser), ends it.
//
// DirectSeries, a single run: every series file is made and its header
// line written where the run opens its series files (SeriesFileSet::open),
// and each record's lines go to the files at once, in the order and at
// the 8192-byte hand-over points of the files' streams. Its end at a
// normal end closes the files (a failed write reported there); at any
// other end the streams' own close does it.
#pragma once

#include "gridmean/record.hpp"
#include "gridmean/series_files.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_span.hpp"
#include "text/render.hpp"
#include "text/run_end.hpp"

namespace gridmean {

class SeriesSink : public text::RunCloser {
 public:
  // Where a run opens its series files (after the summary header).
  virtual void begin(MonthlyGridStore& store) = 0;
  // A located record whose window has months, before its means are
  // summed: what its lines will need may be fetched ahead.
  virtual void ahead(MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span) = 0;
  // Its row: `values`, the first visited month's values in the store.
  virtual void row(MonthlyGridStore& store, const float* values, const CellLocation& cell, const RecordWindow& w,
                   const WindowSpan& span) = 0;
  // After its summary row: the line of one blank.
  virtual void row_end() = 0;

  virtual ~SeriesSink() = default;
};

// A record's row in every series file (its prefix, its months' values and
// the row's end; not the blank line after it); `span` must have months.
void write_series_row(MonthlyGridStore& store, const CellLocation& cell, const RecordWindow& w, const WindowSpan& span,
                      SeriesFileSet& files);

class DirectSeries final : public SeriesSink {
 public:
  void begin(MonthlyGridStore& store) override;
  void ahead(MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span) override;
  void row(MonthlyGridStore& store, const float* values, const CellLocation& cell, const RecordWindow& w,
           const WindowSpan& span) override;
  void row_end() override;
  void end(bool normal) override;

  SeriesFileSet& files() { return files_; }

 private:
  SeriesFileSet files_;
  text::E12Code* codes_ = nullptr;  // the kept codes of the record in hand (null: none kept)
};

}  // namespace gridmean
