/*
 * Gathers the report's numbers in two stages: the constructor scans the store once for the range
 * of the chosen column, then add sorts each record line into counters. The range must be fixed
 * first, since it sets the histogram's bins. The store is held by reference and read again for
 * every located record, so it must outlive the report.
 */
#include "explain/report.hpp"

#include <algorithm>
#include <cmath>

#include "gridmean/config.hpp"
#include "gridmean/window_mean.hpp"

namespace explain {

// by_year_ gets 203 rows: 201 for the years 1900 to 2100, then one for other years and one for
// windows not read.
Report::Report(const gridmean::MonthlyGridStore& store, int column)
    : store_(store), column_(column), fine_(kFineBins), by_year_(static_cast<std::size_t>(kLastYear - kFirstYear + 3)) {
  // The means lie between the least and the greatest monthly value of the
  // column (0.0 where a month does not list a cell).
  bool any = false;
  for (int d = 1; d <= gridmean::kDomains; ++d) {
    for (int iy = 1; iy <= gridmean::kDomainTable[d].ny; ++iy) {
      for (int ix = 1; ix <= gridmean::kDomainTable[d].nx; ++ix) {
        if (store.mask(ix, iy, d) < 1) continue;
        for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
          for (int month = 1; month <= gridmean::kMonths; ++month) {
            const double v = static_cast<double>(store.cell_month(month, year, ix, iy, d)[column - 1]);
            if (!std::isfinite(v)) continue;
            // The first finite value sets both ends, so the initial 0.0 does not widen the range.
            lo_ = any ? std::min(lo_, v) : v;
            hi_ = any ? std::max(hi_, v) : v;
            any = true;
          }
        }
      }
    }
  }
}

void Report::add(std::int64_t line, const Explanation& e, std::string_view detail, const gridmean::RecordTargets& t) {
  const int k = static_cast<int>(e.verdict);
  by_domain_[e.has_cell ? static_cast<std::size_t>(e.domain) : 0][static_cast<std::size_t>(k)]++;
  std::size_t year_row = by_year_.size() - 1;  // window not read
  if (e.has_idnumber) {
    const std::int32_t y = t.window.iyear_in;
    // 1987 goes to row 87, 1850 to the row before the last.
    year_row = y >= kFirstYear && y <= kLastYear ? static_cast<std::size_t>(y - kFirstYear) : by_year_.size() - 2;
  }
  by_year_[year_row][static_cast<std::size_t>(k)]++;
  if (e.has_months) months_[static_cast<std::size_t>(std::clamp(e.months, 0, kMonthsMax))]++;

  if (e.verdict == Verdict::located) {
    // The record's window mean, summed in 4-byte reals month by month.
    const gridmean::WindowSpan span = gridmean::clip_window(t.window);
    // A span of four months from November reads months 11, 12, 1 and 2, the last two from the next
    // year.
    float sum = 0.0f;
    int year = span.year, month = span.month;
    for (int m = 0; m < span.months; ++m) {
      sum += store_.cell_month(month, year, e.ix, e.iy, e.domain)[column_ - 1];
      if (++month > gridmean::kMonths) {
        month = 1;
        ++year;
      }
    }
    const double mean = static_cast<double>(sum / static_cast<float>(span.months));
    if (!std::isfinite(mean)) {
      ++not_finite_;
    } else {
      const double t01 = hi_ > lo_ ? (mean - lo_) / (hi_ - lo_) : 0.0;
      // With a range of 0 to 8, a mean of 2 gives 0.25 and bin 1024. A mean equal to hi_ gives
      // 4096, which the clamp puts into the last bin.
      fine_[static_cast<std::size_t>(std::clamp(static_cast<int>(t01 * kFineBins), 0, kFineBins - 1))]++;
      ++means_;
    }
    return;
  }
  std::vector<Example>& shown = examples_[static_cast<std::size_t>(k)];
  if (shown.size() < kReportLines) {
    shown.push_back(
        {line, e.has_idnumber, e.idnumber, std::string(detail.empty() ? kind_of(e.verdict).meaning : detail)});
  }
}

}  // namespace explain
