#include "gridmean/window_mean.hpp"

#include <cfloat>

#include "gridmean/series_sink.hpp"
#include "text/render.hpp"
#include "text/streams.hpp"

namespace gridmean {

// Window sums and means are 4-byte reals rounded after every operation: the
// compiler must evaluate float expressions in float, not in a wider type.
static_assert(FLT_EVAL_METHOD == 0, "window sums must be rounded to float after every addition");

void write_summary_header(const MonthlyGridStore& store) {
  text::OutputStream& out = text::output(text::kStdout);
  out.put("idnumber,");
  for (int k = 1; k <= store.nfield; ++k) {
    if (k > 1) out.put(',');
    out.put(store.hdr.trimmed(k));
  }
  out.put(' ');
  out.end_write(true);
}

void process_window(MonthlyGridStore& store, const CellLocation& cell, const RecordWindow& w, SeriesSink& series) {
  const WindowSpan span = clip_window(w);
  if (span.months == 0) return;

  const int nvalues = store.nvalues();
  float* cavg = store.cavg();
  const std::int32_t count = span.months;

  // The window's months lie side by side in the store: nvalues values a
  // month, from the first month visited.
  const std::size_t step = static_cast<std::size_t>(nvalues);
  const float* values = store.cell_month(span.month, span.year, cell.ix, cell.iy, cell.domain);
  series.ahead(store, cell, span);

  // The means, column by column: the sum over the months in their order,
  // rounded to float after every addition, divided by the count. (Nothing
  // of them is written before the series rows end, so summing ahead of the
  // rows changes no output.)
  for (int k = 0; k < nvalues; ++k) {
    const float* v = values + k;
    float sum = 0.0f;
    for (std::int32_t m = 0; m < count; ++m, v += step) sum += *v;
    cavg[k] = sum / static_cast<float>(count);
  }

  series.row(store, values, cell, w, span);

  text::OutputStream& out = text::output(text::kStdout);
  char* p = out.reserve(27);
  p = text::render_integer(p, 16, w.idnumber);
  *p++ = ',';
  p = text::render_integer(p, 4, cell.ix);
  *p++ = ',';
  p = text::render_integer(p, 4, cell.iy);
  *p++ = ',';
  out.commit_to(p);
  for (int k = 0; k < nvalues; ++k) {
    p = out.reserve(13);
    if (k > 0) *p++ = ',';
    out.commit_to(text::render_e12_3(p, cavg[k]));
  }
  out.put(' ');
  out.end_write(true);

  series.row_end();
}

}  // namespace gridmean
