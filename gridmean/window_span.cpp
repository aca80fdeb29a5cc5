/*
 * Puts dates on one scale of month serials, year * 12 + month, so that clipping and counting come
 * down to subtraction, and steps through a clipped span in the store one month of values at a
 * time.
 */
#include "gridmean/window_span.hpp"

#include <cstddef>

namespace gridmean {

WindowSpan clip_window(const RecordWindow& w) {
  WindowSpan s;
  s.year = w.iyear_in;
  s.month = w.imonth_in;
  if (s.year < iyear_first) {
    s.year = iyear_first;
    s.month = 1;
  }
  s.end_serial = w.iyear_out * 12 + w.imonth_out;
  // December 2002 is 2002 * 12 + 12 = 24036, the same as 2003 * 12, so no month term is needed. A
  // start in 2003-01 is 24037, past this limit, and gives 0 months.
  const std::int32_t end_limit = (iyear_last + 1) * 12;
  if (s.end_serial > end_limit) s.end_serial = end_limit;
  const std::int32_t start_serial = s.year * 12 + s.month;
  s.months = s.end_serial < start_serial ? 0 : s.end_serial - start_serial + 1;
  return s;
}

std::int32_t months_asked(const RecordWindow& w) {
  const std::int32_t n = (w.iyear_out * 12 + w.imonth_out) - (w.iyear_in * 12 + w.imonth_in) + 1;
  return n > 0 ? n : 0;
}

std::int32_t months_without_data(const MonthlyGridStore& store, const CellLocation& cell, const WindowSpan& span) {
  if (span.months == 0) return 0;
  const std::size_t step = static_cast<std::size_t>(store.nvalues());
  const float* v = store.cell_month(span.month, span.year, cell.ix, cell.iy, cell.domain);
  std::int32_t missing = 0;
  for (std::int32_t m = 0; m < span.months; ++m, v += step) missing += *v == 0.0f;
  return missing;
}

}  // namespace gridmean
