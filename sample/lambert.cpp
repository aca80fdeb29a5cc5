/*
 * Converts points between degrees and plane kilometres with one shared set of cone constants;
 * to_geo undoes to_plane. Lengths are in metres inside and are scaled by 1000 at the plane side.
 */
#include "sample/lambert.hpp"

#include <cmath>
#include <numbers>

#include "sample/domains.hpp"

namespace sample {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

double cone_tan(double lat_deg) { return std::tan(std::numbers::pi / 4 + lat_deg * kRad / 2); }

struct Cone {
  double n;
  double rf;    // R * F
  double rho0;  // radius of the latitude of origin
};

// Computed on the first call, and only once even if two threads arrive together. The two parallels
// must differ, or n would be 0/0.
const Cone& cone() {
  static const Cone c = [] {
    const double p1 = kPar1 * kRad;
    const double p2 = kPar2 * kRad;
    const double n = std::log(std::cos(p1) / std::cos(p2)) / std::log(cone_tan(kPar2) / cone_tan(kPar1));
    const double rf = kEarthRadius * std::cos(p1) * std::pow(cone_tan(kPar1), n) / n;
    return Cone{n, rf, rf / std::pow(cone_tan(kLat0), n)};
  }();
  return c;
}

}  // namespace

// At kLat0 and kLon0, rho equals rho0 and theta is 0, which gives the plane's origin (0, 0).
PlanePoint to_plane(GeoPoint p) {
  const Cone& c = cone();
  const double rho = c.rf / std::pow(cone_tan(p.lat), c.n);
  const double theta = c.n * (p.lon - kLon0) * kRad;
  return {rho * std::sin(theta) / 1000.0, (c.rho0 - rho * std::cos(theta)) / 1000.0};
}

GeoPoint to_geo(PlanePoint p) {
  const Cone& c = cone();
  const double x = p.x_km * 1000.0;
  const double dy = c.rho0 - p.y_km * 1000.0;
  const double rho = std::hypot(x, dy);
  // x comes first because the angle is measured from the y axis.
  const double theta = std::atan2(x, dy);
  const double lat = 2.0 * std::atan(std::pow(c.rf / rho, 1.0 / c.n)) - std::numbers::pi / 2;
  return {lat / kRad, kLon0 + theta / c.n / kRad};
}

}  // namespace sample
