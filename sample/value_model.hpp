// Synthetic monthly values: the value columns (names and typical levels of
// air-quality measures) and, per domain, smooth spatial fields with a
// seasonal cycle and a yearly trend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

struct Column {
  std::string name;
  double typical;  // typical level over a domain
  double season;   // relative amplitude of the seasonal cycle
  int peak_month;  // month of the seasonal maximum
  double trend;    // relative change per year
  int sci_digits;  // decimals when written in scientific notation
  bool urban;      // higher in built-up areas (ozone is lower there)
};

// The first n value columns: pm25, no2, o3, pm10, ... ; past the list of
// measures the names repeat with a suffix (pm25_2, ...). n is 1 to 98.
std::vector<Column> make_columns(int n);

inline constexpr int kMonthsInPeriod = 36;

class ValueModel {
 public:
  ValueModel(const std::vector<Column>& columns, std::uint64_t seed);

  // Expected value of column c at a cell of a domain (cell = (iy - 1) * nx +
  // ix - 1) in month t of the period (0 = January of the first year).
  double value(std::size_t domain, std::size_t c, std::size_t cell, std::size_t t) const {
    const Field& f = fields_[domain];
    const std::size_t k = c * kMonthsInPeriod + t;
    return f.level[c * f.cells + cell] * (1.0 + season_[k] * f.swing[cell]) * trend_[k];
  }

 private:
  struct Field {
    std::size_t cells = 0;
    std::vector<double> level;  // by column, then cell
    std::vector<double> swing;  // by cell: strength of the seasonal cycle
  };
  Field fields_[3];
  std::vector<double> season_;  // by column, then month of the period
  std::vector<double> trend_;
};

}  // namespace sample
