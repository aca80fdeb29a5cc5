// Universal Transverse Mercator: zone choice, exact points, signs, a fixed
// zone, the round trip, and agreement with PROJ on a committed table.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "coord/coord.hpp"

namespace {

using std::numbers::pi;

struct Utm {
  std::int32_t zone;
  float x, y;
};

Utm run_utm(float lat, float lon) {
  Utm u{-99, 0, 0};
  coord::ll2utm(lat, lon, u.zone, u.x, u.y, 0, 0);
  return u;
}

Utm run_utm_in(std::int32_t zone, float lat, float lon) {
  Utm u{zone, 0, 0};
  coord::ll2utm(lat, lon, u.zone, u.x, u.y, 1, 0);
  return u;
}

// Ground distances in metres between two latitudes, and between two
// longitudes along a parallel.
double lat_metres(double a, double b) { return std::fabs(a - b) * pi / 180.0 * 6370000.0; }
double lon_metres(double a, double b, double lat) { return lat_metres(a, b) * std::cos(lat * pi / 180.0); }

TEST(Utm, ZoneFromLongitude) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float lon;
    std::int32_t zone;
  };
  const Case cases[] = {
      {-180, 1},
      {-174, 2},
      {-174.0001f, 1},
      {-122, 10},
      {-0.5f, 30},
      {0.0f, 31},
      {-0.0f, 31},
      {std::nextafter(6.0f, 0.0f), 31},
      {6, 32},
      {18, 34},
      {179, 60},
      {180, 61},
      // Beyond any zone number: held at the limits of a 4-byte integer.
      {kInf, std::numeric_limits<std::int32_t>::max()},
      {-kInf, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_utm(10.0f, c.lon).zone, c.zone) << c.lon;
  }
  // A longitude that is not a number keeps the zone as passed.
  std::int32_t zone = 7;
  float x = 0, y = 0;
  coord::ll2utm(10.0f, std::numeric_limits<float>::quiet_NaN(), zone, x, y, 0, 0);
  EXPECT_EQ(zone, 7);
}

TEST(Utm, RadianInputChoosesTheZoneInDegrees) {
  // Radians as the routine itself converts them: the same zone and the same
  // bits as the call in degrees.
  for (const auto& [lat, lon] : {std::pair{45.5f, -122.0f}, {-34.0f, 18.0f}, {60.0f, 9.0f}, {1.0f, 179.5f}}) {
    const Utm d = run_utm(lat, lon);
    Utm r{-99, 0, 0};
    coord::ll2utm(static_cast<float>(lat * static_cast<double>(3.1415926f) / 180.0),
                  static_cast<float>(lon * static_cast<double>(3.1415926f) / 180.0), r.zone, r.x, r.y, 0, 1);
    EXPECT_EQ(r.zone, d.zone) << lat << ", " << lon;
    EXPECT_EQ(r.x, d.x) << lat << ", " << lon;
    EXPECT_EQ(r.y, d.y) << lat << ", " << lon;
  }
}

TEST(Utm, EquatorOnCentralMeridianIsExact) {
  const Utm u = run_utm(0.0f, 3.0f);
  EXPECT_EQ(u.zone, 31);
  EXPECT_EQ(u.x, 500000.0f);
  EXPECT_EQ(u.y, 0.0f);
  float lat = -1, lon = -1;
  coord::utm2ll(31, 500000.0f, 0.0f, lat, lon);
  EXPECT_EQ(lat, 0.0f);
  EXPECT_EQ(lon, 3.0f);
}

TEST(Utm, EastingAndNorthingSigns) {
  struct Case {
    float lat, lon;
    std::int32_t zone;
    int sx;  // side of the false easting
    int sy;  // side of the equator
  };
  const Case cases[] = {
      {60, 9, 32, 0, 1},        {60, 8, 32, -1, 1},      {60, 10, 32, 1, 1},
      {-45, -123, 10, 0, -1},   {45.5f, -122, 10, 1, 1}, {-34, 18, 34, -1, -1},
      {-79.5f, 177, 60, 0, -1}, {83.5f, -177, 1, 0, 1},  {0, -124.5f, 10, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lon);
    const Utm u = run_utm(c.lat, c.lon);
    EXPECT_EQ(u.zone, c.zone);
    if (c.sx == 0) {
      EXPECT_EQ(u.x, 500000.0f);
    } else {
      EXPECT_EQ(u.x > 500000.0f ? 1 : -1, c.sx);
    }
    if (c.sy == 0) {
      EXPECT_EQ(u.y, 0.0f);
    } else {
      EXPECT_EQ(u.y > 0.0f ? 1 : -1, c.sy);
    }
  }
}

TEST(Utm, FixedZoneIsKeptFarFromThePoint) {
  // 45.5 N 122 W lies in zone 10; projected into other zones it lands far
  // from the false easting, and the zone passed in is neither replaced nor
  // written over. Zone 0 has central meridian -183. In a neighbouring zone the
  // series still invert each other to within a few hundred metres.
  struct Case {
    std::int32_t zone;
    int side;
    bool neighbour;
  };
  for (const Case& c : {Case{11, -1, true}, Case{9, 1, true}, Case{14, -1, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(c.zone);
    const Utm u = run_utm_in(c.zone, 45.5f, -122.0f);
    EXPECT_EQ(u.zone, c.zone);
    EXPECT_GT((u.x - 500000.0f) * c.side, 300000.0f);
    if (c.neighbour) {
      float lat = 0, lon = 0;
      coord::utm2ll(c.zone, u.x, u.y, lat, lon);
      EXPECT_LE(lat_metres(lat, 45.5), 300.0);
      EXPECT_LE(lon_metres(lon, -122.0, 45.5), 300.0);
    }
  }
}

// Every zone, 80 S to 84 N, up to 3 degrees either side of the central
// meridian: back within 2 m in latitude and 1 m in longitude on the ground.
TEST(Utm, RoundTrip) {
  for (std::int32_t zone = 1; zone <= 60; ++zone) {
    const double cm = 6.0 * zone - 183.0;
    // Counted in whole steps; the steps are binary fractions, so every
    // latitude and offset is exact.
    for (int i = 0; i <= 81; ++i) {
      const double lat = -80.0 + 2.015625 * i;
      for (int k = 0; k < 12; ++k) {
        const double off = -2.984375 + 0.5 * k;
        const float flat = static_cast<float>(lat);
        const float flon = static_cast<float>(cm + off);
        const Utm u = run_utm_in(zone, flat, flon);
        float back_lat = 0, back_lon = 0;
        coord::utm2ll(zone, u.x, u.y, back_lat, back_lon);
        ASSERT_LE(lat_metres(back_lat, flat), 2.0) << zone << ": " << flat << ", " << flon;
        ASSERT_LE(lon_metres(back_lon, flon, flat), 1.0) << zone << ": " << flat << ", " << flon;
      }
    }
  }
}

// The table was made once with PROJ's exact spherical Transverse Mercator
// (tests/data/coord/make_fixtures.sh). What separates us from it is the 4-byte
// arithmetic, which the tolerances add up:
// - easting: the radian longitude and the radian central meridian are each
//   rounded to a float, half a step of 2^-22 rad near +-pi, so 1.2e-7 rad each
//   or 1.52 m together at k0 R = 6367452 m; the stored A, N, k0 N and x add a
//   few centimetres: 1.7 m.
// - northing: the radian latitude rounded (6e-8 rad, 0.38 m), pi 3.14159250
//   short by 4.8e-8 of itself (0.45 m at 84 degrees), and the meridian
//   distance and the northing each stored as floats of step 1 m above
//   8388608 m (0.5 m each): 1.83 m, so 2 m.
// - the inverse, compared on the ground: latitude as the northing, 2 m;
//   longitude with the float degrees out (half of 2^-16 degrees, 0.85 m) on top
//   of the two radian roundings (1.52 m): 2.5 m.
TEST(Utm, AgreesWithProj) {
  constexpr double kEastingTol = 1.7;
  constexpr double kNorthingTol = 2.0;
  constexpr double kLatTol = 2.0;
  constexpr double kLonTol = 2.5;
  std::ifstream in(GRIDMEAN_TEST_DATA "/coord/tmerc_proj.txt");
  ASSERT_TRUE(in) << "missing fixture tmerc_proj.txt";
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::int32_t zone = 0;
    float lat = 0, lon = 0;
    double px = 0, py = 0;
    ASSERT_TRUE(fields >> zone >> lat >> lon >> px >> py) << line;
    SCOPED_TRACE(line);
    px += 500000.0;
    const Utm u = run_utm(lat, lon);
    EXPECT_EQ(u.zone, zone);
    EXPECT_NEAR(u.x, px, kEastingTol);
    EXPECT_NEAR(u.y, py, kNorthingTol);
    float ilat = 0, ilon = 0;
    coord::utm2ll(zone, static_cast<float>(px), static_cast<float>(py), ilat, ilon);
    EXPECT_LE(lat_metres(ilat, lat), kLatTol);
    EXPECT_LE(lon_metres(ilon, lon, lat), kLonTol);
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
