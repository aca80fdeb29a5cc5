// The report: one self-contained HTML page to read and to share (no script,
// no style or picture from elsewhere, no network; its plots are inline SVG).
// It holds the run's overview (records, and each outcome with its count and
// share), the map, the outcomes by domain and by the year the window starts,
// for one value column a histogram of the located records' window means,
// the distribution of the months of the window inside the period, and for
// every outcome but located its first input lines with their reason.
//
// The counts are gathered record by record in memory of a fixed size, taken
// when the report is made; only the first lines of each outcome keep text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/store.hpp"

namespace explain {

inline constexpr std::size_t kReportLines = 20;  // input lines shown per outcome

class Report {
 public:
  // `column` is the value column (1..nvalues) of the window means.
  Report(const gridmean::MonthlyGridStore& store, int column);

  // One record line: its number, its explanation and detail, and the read
  // targets as its location left them.
  void add(std::int64_t line, const Explanation& e, std::string_view detail, const gridmean::RecordTargets& t);

  // The page; `map_svg` is the map drawn for inclusion in it.
  std::string render(const Tally& tally, std::string_view map_svg) const;

  // The page of a run whose record header gridmean stops at: the header's
  // diagnosis (lines as written on standard error).
  static std::string render_header_failure(std::string_view diagnosis);

 private:
  static constexpr int kFineBins = 4096;
  static constexpr int kFirstYear = 1900, kLastYear = 2100;  // the years listed one by one
  static constexpr int kMonthsMax = 36;
  using Counts = std::array<std::uint64_t, kVerdicts>;

  struct Example {
    std::int64_t line;
    bool has_idnumber;
    std::int32_t idnumber;
    std::string reason;
  };

  const gridmean::MonthlyGridStore& store_;
  int column_;
  double lo_ = 0.0, hi_ = 0.0;  // range of the fine bins of the means
  std::vector<std::uint64_t> fine_;
  std::uint64_t means_ = 0, not_finite_ = 0;
  std::array<std::uint64_t, kMonthsMax + 1> months_{};
  std::array<Counts, 4> by_domain_{};  // 0: no cell; 1..3 the domains
  std::vector<Counts> by_year_;        // kFirstYear..kLastYear, then other years, then window not read
  std::array<std::vector<Example>, kVerdicts> examples_;
};

}  // namespace explain
