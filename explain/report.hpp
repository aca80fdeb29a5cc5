// The report's model: what the report shows, gathered record by record in
// memory of a fixed size, taken when the report is made (only the first
// lines of each outcome keep text): the outcomes by domain and by the year
// the window starts, for one value column a fine histogram of the located
// records' window means, the months of the window inside the period, and
// for every outcome but located its first input lines with their reason.
// The page is written from it by report_page.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explain/verdict.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/store.hpp"

namespace explain {

inline constexpr std::size_t kReportLines = 20;  // input lines shown per outcome

class Report {
 public:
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

  // `column` is the value column (1..nvalues) of the window means.
  Report(const gridmean::MonthlyGridStore& store, int column);

  // One record line: its number, its explanation and detail, and the read
  // targets as its location left them.
  void add(std::int64_t line, const Explanation& e, std::string_view detail, const gridmean::RecordTargets& t);

  const gridmean::MonthlyGridStore& store() const { return store_; }
  int column() const { return column_; }
  // The range of the means' fine bins: the least and greatest finite
  // monthly value of the column.
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  const std::vector<std::uint64_t>& fine() const { return fine_; }  // kFineBins bins from lo to hi
  std::uint64_t means() const { return means_; }                    // located records with a finite mean
  std::uint64_t not_finite() const { return not_finite_; }
  // Records with a known window by its months inside the period, 0..kMonthsMax.
  const std::array<std::uint64_t, kMonthsMax + 1>& months() const { return months_; }
  const std::array<Counts, 4>& by_domain() const { return by_domain_; }  // 0: no cell; 1..3 the domains
  // kFirstYear..kLastYear, then other years, then window not read.
  const std::vector<Counts>& by_year() const { return by_year_; }
  const std::array<std::vector<Example>, kVerdicts>& examples() const { return examples_; }

 private:
  const gridmean::MonthlyGridStore& store_;
  int column_;
  double lo_ = 0.0, hi_ = 0.0;
  std::vector<std::uint64_t> fine_;
  std::uint64_t means_ = 0, not_finite_ = 0;
  std::array<std::uint64_t, kMonthsMax + 1> months_{};
  std::array<Counts, 4> by_domain_{};
  std::vector<Counts> by_year_;
  std::array<std::vector<Example>, kVerdicts> examples_;
};

}  // namespace explain
