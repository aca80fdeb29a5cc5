// Lambert conformal conic projection with two standard parallels, on a sphere
// of radius 6370000 m: ll2lam takes latitude/longitude in degrees to x/y in
// metres, lam2ll takes x/y back.
//
// The formulas are the ellipsoidal ones evaluated with eccentricity 0, so every
// eccentricity factor is exactly 1 and the projection is the spherical one. All
// arithmetic is in 8-byte reals, with pi taken as 3.1415926535 for every
// degree/radian conversion and in pi/4 and pi/2. Results are reproducible to
// the last bit with the same C mathematics library and no contraction.
// Against a projection made with full-precision pi they differ by under half a
// millimetre in the northern hemisphere within 60 degrees of the central
// meridian, and by a few millimetres far south or on the far side of the globe
// (the shortened pi makes every angle 3e-11 of itself too small). lam2ll
// returns the input of ll2lam to 4-byte precision.
//
// Longitudes are never reduced to +-180: the angle at the cone's apex is the
// cone constant times the plain longitude difference.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "coord/coord.hpp"

namespace coord {
namespace {

constexpr double kRadius = 6370000.0;  // earth radius a, metres
constexpr double kEcc = 0.0;           // eccentricity e
constexpr double kEcc2 = 0.0;          // eccentricity squared e^2
constexpr double kPi = 3.1415926535;

double to_radians(float deg) { return static_cast<double>(deg) * kPi / 180.0; }

// m(phi) = cos phi / sqrt(1 - e^2 sin^2 phi)
double cone_m(double phi) {
  const double s = std::sin(phi);
  return std::cos(phi) / std::sqrt(1.0 - kEcc2 * s * s);
}

// [(1 - e sin phi) / (1 + e sin phi)]^(e/2): 1 on the sphere.
double ecc_factor(double phi) {
  const double es = kEcc * std::sin(phi);
  return std::pow((1.0 - es) / (1.0 + es), kEcc / 2.0);
}

// t(phi) = tan(pi/4 - phi/2) / [(1 - e sin phi) / (1 + e sin phi)]^(e/2)
double cone_t(double phi) { return std::tan(kPi / 4.0 - phi / 2.0) / ecc_factor(phi); }

// Constants of the cone, a function of the four parameters alone.
struct Cone {
  double lon0;  // central meridian, radians
  double n;     // cone constant
  double aF;    // a * F, stored before it multiplies t^n
  double rho0;  // radius of the latitude of origin
};

Cone make_cone(float par1, float par2, float lat0, float lon0) {
  // Checked first: with parallels that define no cone every constant, and so
  // every output of both routines, is NaN (equal parallels would give that
  // through 0/0 below, symmetric ones a cone constant of 0 and infinities).
  if (!lambert_cone_exists(par1, par2)) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return Cone{nan, nan, nan, nan};
  }
  const double phi1 = to_radians(par1);
  const double phi2 = to_radians(par2);
  const double phi0 = to_radians(lat0);
  Cone c{};
  c.lon0 = to_radians(lon0);
  const double m1 = cone_m(phi1);
  const double m2 = cone_m(phi2);
  const double t1 = cone_t(phi1);
  const double t2 = cone_t(phi2);
  const double t0 = cone_t(phi0);
  // No tangent-cone special case: equal parallels were turned away above.
  c.n = std::log(m1 / m2) / std::log(t1 / t2);
  const double F = m1 / (c.n * std::pow(t1, c.n));
  c.aF = kRadius * F;
  c.rho0 = c.aF * std::pow(t0, c.n);
  return c;
}

// The cone of the parameters; the last set is remembered, so a run of calls
// with the same parameters (the tool makes one such call per record) works it
// out once. The constants are the very bits a fresh computation gives.
const Cone& cone_of(float par1, float par2, float lat0, float lon0) {
  struct Memo {
    bool valid = false;
    float key[4] = {};
    Cone cone{};
  };
  thread_local Memo memo;
  const float key[4] = {par1, par2, lat0, lon0};
  bool same = memo.valid;
  for (int i = 0; i < 4 && same; ++i) {
    same = std::bit_cast<std::uint32_t>(key[i]) == std::bit_cast<std::uint32_t>(memo.key[i]);
  }
  if (!same) {
    memo.cone = make_cone(par1, par2, lat0, lon0);
    for (int i = 0; i < 4; ++i) memo.key[i] = key[i];
    memo.valid = true;
  }
  return memo.cone;
}

}  // namespace

void ll2lam(float par1, float par2, float lat0, float lon0, float lat, float lon, double& x, double& y) {
  const Cone& c = cone_of(par1, par2, lat0, lon0);
  const double phi = to_radians(lat);
  const double lam = to_radians(lon);
  // Formed like rho0, so the latitude of origin gives rho == rho0 exactly.
  const double rho = c.aF * std::pow(cone_t(phi), c.n);
  const double theta = c.n * (lam - c.lon0);
  x = rho * std::sin(theta);
  y = c.rho0 - rho * std::cos(theta);
}

void lam2ll(float par1, float par2, float lat0, float lon0, double x, double y, float& lat, float& lon) {
  const Cone& c = cone_of(par1, par2, lat0, lon0);
  const double dy = c.rho0 - y;
  // The radius takes the sign of the cone constant; so does s, which turns the
  // apex angle the right way round for a cone opening to the south.
  const double rho = std::copysign(std::sqrt(x * x + dy * dy), c.n);
  const double s = c.n >= 0.0 ? 1.0 : -1.0;
  const double theta = rho == 0.0 ? 0.0 : std::atan2(s * x, s * dy);
  const double t = std::pow(rho / c.aF, 1.0 / c.n);

  double phi = kPi / 2.0 - 2.0 * std::atan(t);
  // Fixed-point refinement for an ellipsoid; on the sphere the first pass
  // reproduces phi and ends it. At most 11 evaluations, also for NaN.
  int count = 0;
  for (;;) {
    const double next = kPi / 2.0 - 2.0 * std::atan(t * ecc_factor(phi));
    ++count;
    if (next == phi) break;
    if (count > 10) break;  // keep phi, drop the last evaluation
    phi = next;
  }

  const double lam = theta / c.n + c.lon0;
  lat = static_cast<float>(phi * 180.0 / kPi);
  lon = static_cast<float>(lam * 180.0 / kPi);
}

}  // namespace coord
