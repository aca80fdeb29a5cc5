// Lambert conformal conic: the run's cone (standard parallels 30 and 60,
// origin 37 N 120.5 W), a southern cone, parallels that make no cone, and
// agreement with PROJ on a committed table.
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "coord/coord.hpp"
#include "gridmean/config.hpp"

namespace {

using std::numbers::pi;

using gridmean::kLat0;
using gridmean::kLon0;
using gridmean::kPar1;
using gridmean::kPar2;

struct XY {
  double x, y;
};

XY run_lam(float lat, float lon) {
  XY p{};
  coord::ll2lam(kPar1, kPar2, kLat0, kLon0, lat, lon, p.x, p.y);
  return p;
}

// rho0 is the northing of the pole, where the cone radius vanishes.
double run_rho0() { return run_lam(90.0f, 0.0f).y; }

// Cone constant recovered from a projected point: the angle at the apex over
// the longitude difference.
double cone_constant(float lat, float lon) {
  const XY p = run_lam(lat, lon);
  return std::atan2(p.x, run_rho0() - p.y) / ((static_cast<double>(lon) - kLon0) * pi / 180.0);
}

TEST(Lambert, ConeOfTheRun) {
  // Spherical closed form with full pi; our pi differs in the 11th digit.
  const double d = pi / 180.0;
  const double n =
      std::log(std::cos(30 * d) / std::cos(60 * d)) / std::log(std::tan(pi / 4 - 15 * d) / std::tan(pi / 4 - 30 * d));
  const double rho0 = 6370000.0 * std::cos(30 * d) / (n * std::pow(std::tan(pi / 4 - 15 * d), n)) *
                      std::pow(std::tan(pi / 4 - 18.5 * d), n);
  EXPECT_GT(n, 0.71);
  EXPECT_LT(n, 0.72);
  EXPECT_NEAR(cone_constant(38.0f, -122.0f), n, 1e-9);
  EXPECT_NEAR(run_rho0(), 6941.0e3, 1.0e3);
  EXPECT_NEAR(run_rho0(), rho0, 1e-3);
}

// The spherical cone in extended precision for a given value of pi, with radii
// proportional to tan(pi/4 - phi/2)^n. With a shortened pi that is not the
// same as the textbook 1/tan(pi/4 + phi/2)^n: its quarter turn is short too.
XY closed_form(long double pi_value, long double lat, long double lon) {
  const long double d = pi_value / 180;
  const long double a = 6370000, p1 = 30 * d, p2 = 60 * d, p0 = 37 * d;
  auto t = [pi_value](long double phi) { return std::tan(pi_value / 4 - phi / 2); };
  const long double n = std::log(std::cos(p1) / std::cos(p2)) / std::log(t(p1) / t(p2));
  const long double aF = a * std::cos(p1) / (n * std::pow(t(p1), n));
  const long double rho0 = aF * std::pow(t(p0), n);
  const long double rho = aF * std::pow(t(lat * d), n);
  const long double theta = n * (lon + 120.5L) * d;
  return {static_cast<double>(rho * std::sin(theta)), static_cast<double>(rho0 - rho * std::cos(theta))};
}

TEST(Lambert, UsesTheTenDecimalPi) {
  // With pi = 3.1415926535 every angle is 3e-11 smaller than with full pi:
  // 0.15 to 0.45 mm on the ground at these points far from the origin, while
  // the 8-byte arithmetic is good to a few nanometres.
  for (const auto& [lat, lon] : {std::pair{35.0f, -60.0f}, {0.5f, -179.5f}, {70.0f, -70.0f}}) {
    SCOPED_TRACE(testing::Message() << lat << ", " << lon);
    const XY p = run_lam(lat, lon);
    const XY shortpi = closed_form(3.1415926535L, lat, lon);
    const XY fullpi = closed_form(std::numbers::pi_v<long double>, lat, lon);
    EXPECT_NEAR(p.x, shortpi.x, 1e-6);
    EXPECT_NEAR(p.y, shortpi.y, 1e-6);
    EXPECT_GT(std::hypot(p.x - fullpi.x, p.y - fullpi.y), 5e-5);
  }
}

TEST(Lambert, OriginIsExactlyZero) {
  const XY p = run_lam(kLat0, kLon0);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
}

TEST(Lambert, SignsByQuadrant) {
  struct Case {
    float lat, lon;
    int sx, sy;
  };
  const Case cases[] = {{38, -122, -1, 1},   {34, -118, 1, -1},    {38, -118, 1, 1},  {34, -122, -1, -1},
                        {kLat0, -100, 1, 1}, {kLat0, -140, -1, 1}, {50, kLon0, 0, 1}, {20, kLon0, 0, -1}};
  for (const Case& c : cases) {
    const XY p = run_lam(c.lat, c.lon);
    SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lon);
    if (c.sx == 0) {
      EXPECT_EQ(p.x, 0.0);
    } else {
      EXPECT_EQ(p.x > 0 ? 1 : -1, c.sx);
    }
    EXPECT_EQ(p.y > 0 ? 1 : -1, c.sy);
  }
}

TEST(Lambert, PoleIsTheApex) {
  const double rho0 = run_rho0();
  for (float lon : {-180.0f, -120.5f, 0.0f, 45.25f}) {
    const XY p = run_lam(90.0f, lon);
    EXPECT_EQ(p.x, 0.0) << lon;
    EXPECT_EQ(p.y, rho0) << lon;
  }
  float lat = 0, lon = 0;
  coord::lam2ll(kPar1, kPar2, kLat0, kLon0, 0.0, rho0, lat, lon);
  EXPECT_EQ(lat, 90.0f);
  EXPECT_EQ(lon, kLon0);
}

// Every parameter set, point by point: lam2ll undoes ll2lam to 4-byte
// precision, also for longitudes beyond 180 degrees from the central meridian
// and for a cone opening to the south.
TEST(Lambert, RoundTrip) {
  struct Case {
    float par1, par2, lat0, lon0, lat, lon;
  };
  const Case cases[] = {
      {30, 60, 37, -120.5f, 38, -122},
      {30, 60, 37, -120.5f, 34, -118},
      {30, 60, 37, -120.5f, 32.515625f, -114.015625f},
      {30, 60, 37, -120.5f, 41.984375f, -124.390625f},
      {30, 60, 37, -120.5f, 61.2f, -149.9f},
      {30, 60, 37, -120.5f, 5.5f, -80.25f},
      {30, 60, 37, -120.5f, -20.0f, -60.0f},
      {30, 60, 37, -120.5f, 37, 59.5f},    // 180 degrees east
      {30, 60, 37, -120.5f, 45, 70.0f},    // 190.5 east, not -169.5
      {30, 60, 37, -120.5f, 45, -311.0f},  // 190.5 west
      {60, 30, 37, -120.5f, 38, -122},     // parallels swapped
      {33, 45, 40, -97, 25.25f, -80.5f},
      {-30, -60, -37, -120.5f, -38, -122},
      {-30, -60, -37, -120.5f, -34, -118},
      {-30, -60, -37, -120.5f, -55.5f, -70.75f},
      {-20, -45, -30, 135, -12.5f, 131},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.par1 << "/" << c.par2 << " at " << c.lat << ", " << c.lon);
    double x = 0, y = 0;
    coord::ll2lam(c.par1, c.par2, c.lat0, c.lon0, c.lat, c.lon, x, y);
    float lat = 0, lon = 0;
    coord::lam2ll(c.par1, c.par2, c.lat0, c.lon0, x, y, lat, lon);
    EXPECT_FLOAT_EQ(lat, c.lat);
    EXPECT_FLOAT_EQ(lon, c.lon);
  }
}

TEST(Lambert, LongitudeIsNotWrapped) {
  // The apex angle is n times the plain longitude difference: 190.5 degrees
  // east stays east of the central meridian (wrapped, it would be west).
  const double n = cone_constant(38.0f, -122.0f);
  EXPECT_NEAR(cone_constant(45.0f, 70.0f) / n, 1.0, 1e-9);
  EXPECT_GT(run_lam(45.0f, 70.0f).x, 0.0);
  EXPECT_LT(run_lam(45.0f, -311.0f).x, 0.0);
  // 180 degrees away: theta = 180 n.
  const XY p = run_lam(37.0f, 59.5f);
  EXPECT_NEAR(std::atan2(p.x, run_rho0() - p.y), n * pi, 1e-9);
}

TEST(Lambert, SouthernConeMirrorsTheNorthernOne) {
  // Standard parallels south of the equator: negative cone constant and
  // radii; the plane is the northern one mirrored in the x axis, up to the
  // shortened pi (its right angle is 1.4e-10 short), well under a millimetre.
  for (const auto& [lat, lon] : {std::pair{38.0f, -122.0f}, {34.0f, -118.0f}, {60.0f, -100.0f}, {37.0f, -120.5f}}) {
    const XY north = run_lam(lat, lon);
    double x = 0, y = 0;
    coord::ll2lam(-kPar1, -kPar2, -kLat0, kLon0, -lat, lon, x, y);
    EXPECT_NEAR(x, north.x, 1e-3) << lat << ", " << lon;
    EXPECT_NEAR(y, -north.y, 1e-3) << lat << ", " << lon;
  }
  double x = 0, y = 0;
  coord::ll2lam(-kPar1, -kPar2, -kLat0, kLon0, -kLat0, kLon0, x, y);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
}

// Parallels that define no cone are turned away before any arithmetic: every
// output of both routines is NaN (symmetric parallels would otherwise give
// infinities). Pairs close to those still make a cone that round-trips.
TEST(Lambert, OnlyParallelsThatMakeACone) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float par1, par2;
    bool cone;
  };
  const Case cases[] = {{30, 30, false},     {-45, -45, false},  {30, -30, false},
                        {0, 0, false},       {kNaN, 60, false},  {30, kNaN, false},
                        {30, 30.001f, true}, {30, -29.5f, true}, {kPar1, kPar2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.par1 << "/" << c.par2);
    EXPECT_EQ(coord::lambert_cone_exists(c.par1, c.par2), c.cone);
    double x = 0, y = 0;
    coord::ll2lam(c.par1, c.par2, kLat0, kLon0, 40.0f, -100.0f, x, y);
    float lat = 0, lon = 0;
    coord::lam2ll(c.par1, c.par2, kLat0, kLon0, x, y, lat, lon);
    if (c.cone) {
      EXPECT_FLOAT_EQ(lat, 40.0f);
      EXPECT_FLOAT_EQ(lon, -100.0f);
    } else {
      EXPECT_TRUE(std::isnan(x) && std::isnan(y));
      coord::lam2ll(c.par1, c.par2, kLat0, kLon0, 1000.0, 1000.0, lat, lon);
      EXPECT_TRUE(std::isnan(lat) && std::isnan(lon));
    }
  }
}

// The table was made once with PROJ on a sphere of the same radius (see
// tests/data/coord/make_fixtures.sh). Our pi is 3.1415926535, 9e-11 short, which
// scales every angle by 3e-11: over the table's extent (0 to 85 N, within 60
// degrees of the central meridian) that moves a point by under 0.4 mm, so 1 mm
// holds with room to spare. The inverse of PROJ's coordinates must give back
// the 4-byte input.
TEST(Lambert, AgreesWithProj) {
  std::ifstream in(GRIDMEAN_TEST_DATA "/coord/lcc_proj.txt");
  ASSERT_TRUE(in) << "missing fixture lcc_proj.txt";
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    float lat = 0, lon = 0;
    double px = 0, py = 0;
    ASSERT_TRUE(fields >> lat >> lon >> px >> py) << line;
    SCOPED_TRACE(line);
    const XY p = run_lam(lat, lon);
    EXPECT_NEAR(p.x, px, 1e-3);
    EXPECT_NEAR(p.y, py, 1e-3);
    float ilat = 0, ilon = 0;
    coord::lam2ll(kPar1, kPar2, kLat0, kLon0, px, py, ilat, ilon);
    EXPECT_FLOAT_EQ(ilat, lat);
    EXPECT_FLOAT_EQ(ilon, lon);
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
