// The names of the monthly grid files: "PM_Jorv_", the domain's name, "1KM.",
// the year in four digits and the month in two, ".csv"; for example
// PM_Jorv_SAC1KM.200107.csv. The name of a domain's month is made in place,
// without allocation, and a name can be matched back to its year, month and
// domain.
//
// Header-only and built on config.hpp alone, so that gridmean-sample, which
// links nothing of the tool, names its files by the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gridmean/config.hpp"

namespace gridmean {

inline constexpr std::string_view kMonthlyNameStart = "PM_Jorv_";
inline constexpr std::string_view kMonthlyNameDomainEnd = "1KM.";
inline constexpr std::string_view kMonthlyNameEnd = ".csv";

inline constexpr std::size_t kMonthlyNameMax = [] {
  std::size_t longest = 0;
  for (int d = 1; d <= kDomains; ++d)
    longest = kDomainTable[d].name.size() > longest ? kDomainTable[d].name.size() : longest;
  return kMonthlyNameStart.size() + longest + kMonthlyNameDomainEnd.size() + 6 + kMonthlyNameEnd.size();
}();

// The name of the monthly file of a year (0..9999), month (1..12) and domain
// (1..kDomains), held in place; c_str() ends with a NUL.
class MonthlyName {
 public:
  constexpr MonthlyName(int year, int month, int domain) {
    put(kMonthlyNameStart);
    put(kDomainTable[domain].name);
    put(kMonthlyNameDomainEnd);
    for (int div = 1000; div >= 1; div /= 10) text_[size_++] = static_cast<char>('0' + year / div % 10);
    text_[size_++] = static_cast<char>('0' + month / 10 % 10);
    text_[size_++] = static_cast<char>('0' + month % 10);
    put(kMonthlyNameEnd);
    text_[size_] = '\0';
  }
  constexpr std::string_view view() const { return {text_, size_}; }
  constexpr const char* c_str() const { return text_; }

 private:
  constexpr void put(std::string_view s) {
    for (char c : s) text_[size_++] = c;
  }
  char text_[kMonthlyNameMax + 1] = {};
  std::size_t size_ = 0;
};

struct MonthlyMonth {
  int year;    // as written, 0..9999
  int month;   // 1..12
  int domain;  // 1..kDomains
  constexpr bool in_period() const { return year >= iyear_first && year <= iyear_last; }
};

// The year, month and domain that `name` names, where it has the form above
// with a domain of the table and a month 01..12; nothing otherwise. A year
// outside the loaded period matches too (see in_period).
constexpr std::optional<MonthlyMonth> match_monthly_name(std::string_view name) {
  if (!name.starts_with(kMonthlyNameStart) || !name.ends_with(kMonthlyNameEnd)) return std::nullopt;
  name.remove_prefix(kMonthlyNameStart.size());
  name.remove_suffix(kMonthlyNameEnd.size());
  constexpr std::size_t kDate = 6;
  if (name.size() < kMonthlyNameDomainEnd.size() + kDate) return std::nullopt;
  int date[kDate] = {};
  for (std::size_t i = 0; i < kDate; ++i) {
    const char c = name[name.size() - kDate + i];
    if (c < '0' || c > '9') return std::nullopt;
    date[i] = c - '0';
  }
  name.remove_suffix(kDate);
  if (!name.ends_with(kMonthlyNameDomainEnd)) return std::nullopt;
  name.remove_suffix(kMonthlyNameDomainEnd.size());
  const int month = date[4] * 10 + date[5];
  if (month < 1 || month > kMonths) return std::nullopt;
  for (int d = 1; d <= kDomains; ++d) {
    if (name == kDomainTable[d].name)
      return MonthlyMonth{date[0] * 1000 + date[1] * 100 + date[2] * 10 + date[3], month, d};
  }
  return std::nullopt;
}

static_assert(MonthlyName(2001, 7, 2).view() == "PM_Jorv_SAC1KM.200107.csv");
static_assert(match_monthly_name(MonthlyName(2002, 12, 3).view())->domain == 3);

}  // namespace gridmean
