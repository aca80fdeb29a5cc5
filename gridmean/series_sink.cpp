#include "gridmean/series_sink.hpp"

#include <cstddef>

namespace gridmean {

namespace {

// The month the window's first value lies at, counted from 2000-01.
std::size_t first_month(const WindowSpan& span) {
  return static_cast<std::size_t>(span.year - iyear_first) * kMonths + static_cast<std::size_t>(span.month - 1);
}

// Asks for the kept codes of the window's months, so that they arrive while
// the sums and the row prefix are made; gives them (null: none kept).
text::E12Code* fetch_codes(MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span) {
  text::E12Code* codes = store.kept_codes(cell.ix, cell.iy, cell.domain);
  if (!codes) return nullptr;
  const std::size_t step = static_cast<std::size_t>(store.nvalues());
  codes += first_month(span) * step;
  const char* from = reinterpret_cast<const char*>(codes);
  const char* to = reinterpret_cast<const char*>(codes + static_cast<std::size_t>(span.months) * step);
  for (const char* line = from; line < to; line += 64) __builtin_prefetch(line, 1);
  __builtin_prefetch(to - 1, 1);
  return codes;
}

void series_row(const MonthlyGridStore& store, const float* values, text::E12Code* codes, const RecordWindow& w,
                const WindowSpan& span, SeriesFileSet& files) {
  const std::size_t step = static_cast<std::size_t>(store.nvalues());
  files.start_rows(w);
  if (codes) {
    files.add_kept_months(values, codes, span.months, step);
  } else {
    files.add_months(values, span.months, step);
  }
  files.end_lines();
}

// A single run's series files, made in the working folder.
class MadeHere final : public SeriesOpening {
 public:
  void file(int unit, const std::string& name, const std::source_location& where) const override {
    text::open_stream(unit, name, text::OpenMode::write, where);
  }
};

}  // namespace

void write_series_row(MonthlyGridStore& store, const CellLocation& cell, const RecordWindow& w, const WindowSpan& span,
                      SeriesFileSet& files) {
  text::E12Code* codes = fetch_codes(store, cell, span);
  series_row(store, store.cell_month(span.month, span.year, cell.ix, cell.iy, cell.domain), codes, w, span, files);
}

void DirectSeries::begin(MonthlyGridStore& store) { files_.open(store, MadeHere()); }

void DirectSeries::ahead(MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span) {
  codes_ = fetch_codes(store, cell, span);
}

void DirectSeries::row(MonthlyGridStore& store, const float* values, const CellLocation&, const RecordWindow& w,
                       const WindowSpan& span) {
  series_row(store, values, codes_, w, span, files_);
}

void DirectSeries::row_end() { files_.end_lines(); }

void DirectSeries::end(bool normal) {
  if (normal) files_.close();
}

}  // namespace gridmean
