/*
 * Builds the tables that ValueModel::value multiplies together: a level for each column and cell,
 * a seasonal swing for each cell, and seasonal and trend factors for each column and month.
 * make_columns supplies the columns, and the constructor fills the tables once from them and the
 * seed. Random draws come from one generator per domain in a fixed order, so adding, removing or
 * moving a draw changes the data a seed gives.
 */
#include "sample/value_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sample/domains.hpp"
#include "sample/random.hpp"

namespace sample {
namespace {

struct Measure {
  const char* name;
  double typical;
  double season;
  int peak_month;
  double trend;
  int sci_digits;
  bool urban;  // higher in built-up areas (ozone is lower there)
};

// Levels in the units these measures are usually reported in
// (micrograms per cubic metre, ppb, ppm, particles per cubic centimetre).
constexpr Measure kMeasures[] = {
    {"pm25", 12.0, 0.35, 12, -0.03, 1, true},    {"no2", 17.0, 0.30, 1, -0.04, 1, true},
    {"o3", 34.0, 0.35, 7, 0.01, 1, false},       {"pm10", 24.0, 0.20, 10, -0.02, 1, true},
    {"co", 0.55, 0.35, 12, -0.06, 2, true},      {"so2", 1.4, 0.20, 1, -0.05, 2, true},
    {"ec", 0.85, 0.35, 12, -0.04, 2, true},      {"no3", 2.9, 0.45, 1, -0.03, 2, true},
    {"so4", 1.7, 0.30, 7, -0.03, 2, true},       {"pb", 0.0075, 0.20, 12, -0.05, 1, true},
    {"nox", 28.0, 0.40, 12, -0.04, 1, true},     {"nh3", 3.8, 0.30, 6, 0.00, 2, false},
    {"oc", 3.4, 0.30, 12, -0.03, 2, true},       {"nh4", 1.1, 0.35, 1, -0.03, 2, true},
    {"benzene", 0.85, 0.30, 12, -0.06, 2, true}, {"hcho", 2.4, 0.30, 7, 0.00, 2, false},
    {"bc", 1.05, 0.35, 12, -0.04, 2, true},      {"pm1", 7.5, 0.30, 12, -0.03, 1, true},
    {"ufp", 11500.0, 0.25, 1, -0.02, 3, true},   {"cu", 0.0062, 0.15, 12, -0.02, 2, true},
    {"fe", 0.14, 0.20, 9, -0.01, 2, true},       {"zn", 0.012, 0.15, 12, -0.02, 2, true},
    {"ni", 0.0021, 0.15, 1, -0.04, 1, true},     {"v", 0.0031, 0.15, 1, -0.05, 1, true},
    {"mn", 0.0043, 0.15, 9, -0.01, 1, false},    {"k", 0.11, 0.30, 12, 0.00, 2, false},
    {"si", 0.29, 0.25, 8, 0.00, 2, false},       {"ca", 0.095, 0.20, 8, 0.00, 2, false},
    {"na", 0.42, 0.20, 3, 0.00, 2, false},       {"cl", 0.27, 0.25, 3, 0.00, 2, false},
};
constexpr int kMeasureCount = static_cast<int>(std::size(kMeasures));

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A built-up centre of a domain, in cell coordinates.
struct Centre {
  double x, y, radius, weight;
};

}  // namespace

std::vector<Column> make_columns(int n) {
  std::vector<Column> columns;
  for (int k = 0; k < n; ++k) {
    const Measure& m = kMeasures[k % kMeasureCount];
    std::string name = m.name;
    // Past the 30 measures the list starts over with a number: k = 30 gives pm25_2 and k = 97
    // gives no3_4.
    if (k >= kMeasureCount) name.append(1, '_').append(std::to_string(k / kMeasureCount + 1));
    columns.push_back({name, m.typical, m.season, m.peak_month, m.trend, m.sci_digits, m.urban});
  }
  return columns;
}

ValueModel::ValueModel(const std::vector<Column>& columns, std::uint64_t seed) {
  const std::size_t ncol = columns.size();

  season_.resize(ncol * kMonthsInPeriod);
  trend_.resize(season_.size());
  for (std::size_t c = 0; c < ncol; ++c) {
    const Column& col = columns[c];
    for (int t = 0; t < kMonthsInPeriod; ++t) {
      const int month = t % 12 + 1;
      const double years = (t - (kMonthsInPeriod - 1) / 2.0) / 12.0;  // from the middle of the period
      const std::size_t k = c * kMonthsInPeriod + static_cast<std::size_t>(t);
      // The cosine wraps over the year's end: with the peak in month 12, January is one month away
      // and gets 0.87 of the amplitude.
      season_[k] = col.season * std::cos(kTwoPi * (month - col.peak_month) / 12.0);
      // The factor is 1 at the middle of the period: a trend of -0.03 gives about 1.045 in the
      // first month (years = -1.458) and 0.957 in the last.
      trend_[k] = std::pow(1.0 + col.trend, years);
    }
  }

  for (std::size_t d = 0; d < kDomains.size(); ++d) {
    const Domain& dom = kDomains[d];
    Rng rng(stream_seed(seed, 0x6669656C64, d));
    Field& f = fields_[d];
    f.cells = static_cast<std::size_t>(dom.cells());

    std::array<Centre, 4> centres;
    for (Centre& ce : centres) {
      ce = {rng.uniform(0.1, 0.9) * dom.nx, rng.uniform(0.1, 0.9) * dom.ny, rng.uniform(6.0, 22.0),
            rng.uniform(0.3, 1.0)};
    }

    // Cells run row by row, so a running count is the cell's index.
    f.swing.resize(f.cells);
    std::size_t cell = 0;
    // Runs from 0.7 in a row's first cell to 1.3 in its last. With the largest season in the
    // table, 0.45, the seasonal factor in value stays at or above 1 - 0.45 * 1.3 = 0.415, so it
    // cannot turn a value negative.
    for (int iy = 0; iy < dom.ny; ++iy)
      for (int ix = 0; ix < dom.nx; ++ix) f.swing[cell++] = 0.7 + 0.6 * ix / (dom.nx - 1.0);

    f.level.resize(f.cells * ncol);
    std::vector<double> shape(f.cells);
    // Each column takes seven draws whatever its measure, so a run with more columns keeps the
    // levels of the earlier ones.
    for (std::size_t c = 0; c < ncol; ++c) {
      const bool urban = columns[c].urban;
      const double domain_factor = rng.uniform(0.8, 1.3);
      const double gx = rng.uniform(-0.3, 0.3), gy = rng.uniform(-0.3, 0.3);
      std::array<double, centres.size()> strength;
      for (double& s : strength) s = rng.uniform(0.5, 1.5);

      double sum = 0.0;
      cell = 0;
      for (int iy = 0; iy < dom.ny; ++iy) {
        for (int ix = 0; ix < dom.nx; ++ix) {
          double urbanness = 0.0;
          for (std::size_t k = 0; k < centres.size(); ++k) {
            const double dx = ix - centres[k].x, dy = iy - centres[k].y;
            urbanness += centres[k].weight * strength[k] *
                         std::exp(-(dx * dx + dy * dy) / (2.0 * centres[k].radius * centres[k].radius));
          }
          const double gradient = gx * (ix / (dom.nx - 1.0) - 0.5) + gy * (iy / (dom.ny - 1.0) - 0.5);
          double s = 1.0 + gradient + (urban ? 0.8 * urbanness : -0.35 * urbanness);
          // Without the floor a non-urban column could go below zero: four centres close together
          // at weight 1 and strength 1.5 would give an urbanness near 6, and 1 - 0.35 * 6 is -1.1.
          s = std::max(s, 0.15);
          shape[cell++] = s;
          sum += s;
        }
      }
      // Dividing by the sum, taken after the floor, makes the mean over the domain typical *
      // domain_factor: a typical 12 with a factor of 1.1 averages 13.2.
      const double scale = columns[c].typical * domain_factor * static_cast<double>(f.cells) / sum;
      for (std::size_t i = 0; i < f.cells; ++i) f.level[c * f.cells + i] = shape[i] * scale;
    }
  }
}

}  // namespace sample
