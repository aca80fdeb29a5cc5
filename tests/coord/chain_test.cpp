// Conversions between UTM and the run's Lambert plane through latitude and
// longitude.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "coord/coord.hpp"
#include "gridmean/config.hpp"

namespace {

using gridmean::kLat0;
using gridmean::kLon0;
using gridmean::kPar1;
using gridmean::kPar2;

struct Point {
  float lat, lon;
};

// Points of zones 10 (126 to 120 W) and 11 (120 to 114 W).
constexpr Point kPoints[] = {{37.0f, -120.5f}, {38.0f, -122.0f}, {34.0f, -118.0f},   {32.515625f, -114.5f},
                             {41.9f, -124.2f}, {36.6f, -121.9f}, {39.25f, -119.75f}, {35.0f, -115.015625f}};

TEST(Chain, UtmToLambertMatchesTheDirectProjection) {
  // The UTM round trip moves a point by at most 2 m north-south and 1 m
  // east-west; the Lambert scale here is within 1 % of 1.
  for (const Point& p : kPoints) {
    SCOPED_TRACE(testing::Message() << p.lat << ", " << p.lon);
    std::int32_t zone = 0;
    float ux = 0, uy = 0;
    coord::ll2utm(p.lat, p.lon, zone, ux, uy, 0, 0);
    double x = 0, y = 0;
    coord::utm2lam(zone, ux, uy, kPar1, kPar2, kLat0, kLon0, x, y);
    double ex = 0, ey = 0;
    coord::ll2lam(kPar1, kPar2, kLat0, kLon0, p.lat, p.lon, ex, ey);
    EXPECT_LE(std::hypot(x - ex, y - ey), 2.3);
  }
}

TEST(Chain, LambertToUtmKeepsTheZoneGiven) {
  // In the point's own zone the result is the direct UTM projection; in the
  // next zone it is that zone's projection, not the point's own. A step of
  // the 4-byte latitude or longitude between is under 1 m.
  for (const Point& p : kPoints) {
    SCOPED_TRACE(testing::Message() << p.lat << ", " << p.lon);
    double xl = 0, yl = 0;
    coord::ll2lam(kPar1, kPar2, kLat0, kLon0, p.lat, p.lon, xl, yl);
    std::int32_t own = 0;
    float ox = 0, oy = 0;
    coord::ll2utm(p.lat, p.lon, own, ox, oy, 0, 0);
    for (std::int32_t zone : {own, own == 10 ? 11 : 10}) {
      std::int32_t z = zone;
      float ex = 0, ey = 0;
      coord::ll2utm(p.lat, p.lon, z, ex, ey, 1, 0);
      float x = 0, y = 0;
      coord::lam2utm(kPar1, kPar2, kLat0, kLon0, xl, yl, zone, x, y);
      EXPECT_NEAR(x, ex, 1.0) << zone;
      EXPECT_NEAR(y, ey, 1.0) << zone;
      if (zone != own) {
        EXPECT_GT(std::fabs(x - 500000.0f), 100000.0f) << zone;
      }
    }
  }
}

TEST(Chain, LambertOriginInAnyZone) {
  // The Lambert origin is exactly 37 N 120.5 W; zone 0 is used as given
  // (central meridian -183), not replaced by the point's zone 10.
  for (std::int32_t zone : {10, 11, 0}) {
    std::int32_t z = zone;
    float ex = 0, ey = 0;
    coord::ll2utm(kLat0, kLon0, z, ex, ey, 1, 0);
    float x = 0, y = 0;
    coord::lam2utm(kPar1, kPar2, kLat0, kLon0, 0.0, 0.0, zone, x, y);
    EXPECT_EQ(x, ex) << zone;
    EXPECT_EQ(y, ey) << zone;
  }
  float x10 = 0, y10 = 0, x0 = 0, y0 = 0;
  coord::lam2utm(kPar1, kPar2, kLat0, kLon0, 0.0, 0.0, 10, x10, y10);
  coord::lam2utm(kPar1, kPar2, kLat0, kLon0, 0.0, 0.0, 0, x0, y0);
  EXPECT_GT(x0 - x10, 1.0e6f);
}

}  // namespace
