// The record tables: towns and random points located as intended, windows
// within the dates gridmean accepts, grid cells inside and beyond the domains.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gridmean/config.hpp"
#include "sample_run.hpp"

namespace sample_test {
namespace {

// Spherical Lambert conformal conic, standard parallels 30 and 60, origin
// 37 N 120.5 W, radius 6370 km; x and y in km.
void project(double lat, double lon, double& x, double& y) {
  const double rad = std::numbers::pi / 180;
  const auto t = [&](double phi) { return std::tan(std::numbers::pi / 4 - phi * rad / 2); };
  const double n = std::log(std::cos(30 * rad) / std::cos(60 * rad)) / std::log(t(30) / t(60));
  const double f = std::cos(30 * rad) / (n * std::pow(t(30), n));
  const double rho = 6370.0 * f * std::pow(t(lat), n);
  const double rho0 = 6370.0 * f * std::pow(t(37), n);
  const double theta = n * (lon + 120.5) * rad;
  x = rho * std::sin(theta);
  y = rho0 - rho * std::cos(theta);
}

// The domain holding a point (0..2) or -1; `edge` gets the point's distance
// in km to the nearest domain edge.
int locate(double lat, double lon, double& edge) {
  double x, y;
  project(lat, lon, x, y);
  edge = 1e9;
  int found = -1;
  for (int d = 0; d < 3; ++d) {
    const Domain& dom = kDomains[d];
    const double dx = std::max(dom.x0 - x, x - (dom.x0 + dom.nx));  // < 0 inside
    const double dy = std::max(dom.y0 - y, y - (dom.y0 + dom.ny));
    if (dx < 0 && dy < 0) {
      found = d;
      edge = std::min(edge, std::min(-dx, -dy));
    } else {
      edge = std::min(edge, std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)));
    }
  }
  return found;
}

struct WindowCounts {
  int before = 0, across = 0, within = 0, after = 0, longest = 0;
};

// Checks the four window fields (year.in, month.in, year.out, month.out) and
// counts where the window lies against the loaded period.
void check_window(const std::vector<std::string_view>& f, std::size_t first, WindowCounts& counts) {
  int yin, min, yout, mout;
  ASSERT_TRUE(to_int(f[first], yin) && to_int(f[first + 1], min) && to_int(f[first + 2], yout) &&
              to_int(f[first + 3], mout));
  ASSERT_TRUE(yin >= 1990 && yin <= 2005 && min >= 1 && min <= 12) << yin << "-" << min;
  ASSERT_TRUE(yout >= gridmean::kRecordYearFirst && yout <= gridmean::kRecordYearLast && mout >= 1 && mout <= 12)
      << yout << "-" << mout;
  const int start = yin * 12 + min, end = yout * 12 + mout;
  ASSERT_TRUE(end >= start && end - start < 240) << yin << "-" << min << " to " << yout << "-" << mout;
  counts.longest = std::max(counts.longest, end - start + 1);
  const int first_month = gridmean::iyear_first * 12 + 1, last_month = gridmean::iyear_last * 12 + 12;
  if (end < first_month)
    ++counts.before;
  else if (start > last_month)
    ++counts.after;
  else if (start >= first_month && end <= last_month)
    ++counts.within;
  else
    ++counts.across;
}

TEST(SampleRecordTables, PointsCellsAndWindows) {
  ScratchDir scratch;
  const fs::path out = scratch.path() / "data";
  const int records = 4000, grid_records = 3000;
  const double outside = 0.25;
  const RunResult r = run_sample(out, "--no-grids --records 4000 --grid-records 3000 --outside 0.25 --seed 5");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

  // Lat/lon table.
  const std::string text = read_file(out / "records.csv");
  std::vector<std::string_view> lines;
  ASSERT_TRUE(split_lines(text, "\n", lines));
  ASSERT_EQ(lines.size(), records + 1u);
  EXPECT_EQ(lines[0], "idnumber,latitude,longitude,year.in,month.in,year.out,month.out");

  int inside[3] = {0, 0, 0}, outside_count = 0;
  double closest_edge = 1e9;
  WindowCounts windows;
  for (int id = 1; id <= records; ++id) {
    const auto f = split_fields(lines[id]);
    ASSERT_EQ(f.size(), 7u) << lines[id];
    int read_id = 0;
    double lat = 0, lon = 0;
    ASSERT_TRUE(to_int(f[0], read_id) && legal_real(f[1], lat) && legal_real(f[2], lon)) << lines[id];
    EXPECT_EQ(read_id, id);
    check_window(f, 3, windows);

    double edge;
    const int d = locate(lat, lon, edge);
    if (id <= 12) {
      EXPECT_EQ(d, (id - 1) / 4) << "town " << lines[id];  // four towns per domain, in domain order
      continue;
    }
    closest_edge = std::min(closest_edge, edge);
    if (d < 0)
      ++outside_count;
    else
      ++inside[d];
  }
  const double random_records = records - 12;
  EXPECT_NEAR(outside_count / random_records, outside, 0.03);
  const double area = 100 * 108 + 80 * 64 + 136 * 88;
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(inside[d] / random_records, (1 - outside) * kDomains[d].nx * kDomains[d].ny / area, 0.03)
        << kDomains[d].name;
  EXPECT_GT(closest_edge, 0.005);  // no random point sits on a domain edge
  EXPECT_GT(windows.before, 0);
  EXPECT_GT(windows.across, 0);
  EXPECT_GT(windows.within, 0);
  EXPECT_GT(windows.after, 0);
  EXPECT_GT(windows.longest, 200);

  // Grid-path table.
  const std::string grid_text = read_file(out / "records_grid.csv");
  ASSERT_TRUE(split_lines(grid_text, "\n", lines));
  ASSERT_EQ(lines.size(), grid_records + 1u);
  EXPECT_EQ(lines[0], "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out");
  int beyond = 0;
  WindowCounts grid_windows;
  for (int id = 1; id <= grid_records; ++id) {
    const auto f = split_fields(lines[id]);
    ASSERT_EQ(f.size(), 8u) << lines[id];
    int read_id = 0, ix = 0, iy = 0;
    ASSERT_TRUE(to_int(f[0], read_id) && to_int(f[1], ix) && to_int(f[2], iy)) << lines[id];
    EXPECT_EQ(read_id, id);
    const Domain* dom = nullptr;
    for (const Domain& d : kDomains)
      if (f[3] == d.name) dom = &d;
    ASSERT_NE(dom, nullptr) << lines[id];
    check_window(f, 4, grid_windows);
    const bool x_in = ix >= 1 && ix <= dom->nx, y_in = iy >= 1 && iy <= dom->ny;
    // A cell beyond its domain has one index out, and still fits the 140 x 110 store.
    ASSERT_TRUE(x_in || y_in) << lines[id];
    ASSERT_TRUE(ix >= 0 && ix <= 140 && iy >= 0 && iy <= 110) << lines[id];
    if (!x_in || !y_in) ++beyond;
  }
  EXPECT_NEAR(beyond / static_cast<double>(grid_records), outside, 0.03);
}

}  // namespace
}  // namespace sample_test
