// Universal Transverse Mercator on a sphere of radius 6370000 m: ll2utm takes
// latitude/longitude to a zone and easting/northing in metres, utm2ll takes a
// zone and easting/northing back.
//
// Both evaluate the Transverse Mercator power series of the U.S. Geological
// Survey's manual (meridian distance, footpoint latitude, series in A and D up
// to the sixth power), written for an ellipsoid and evaluated with e^2 = 0.
// The working quantities are 4-byte reals: each expression is evaluated in
// 8-byte reals and rounded where its result is stored; sines, cosines and
// tangents are the 4-byte sinf, cosf, tanf; pi is the 4-byte rounding of
// 3.1415926 (one step below the float nearest pi) in both directions; powers
// A^k, D^k are formed from the stored float by repeated squaring in 8-byte
// reals. Scale factor 0.9996, false easting 500000 m, no false northing (the
// northing is negative south of the equator). Zones are 6 degrees wide,
// numbered from 1 at -180; zone z has central meridian 6z - 183.
//
// Accuracy is that of the 4-byte arithmetic: within 3 degrees of the central
// meridian the easting is good to 1.5 m and the northing to 2 m against the
// exact spherical projection; a round trip through both routines
// returns within 2 m in latitude and 1 m in longitude. Far outside the zone the
// series lose accuracy; nothing is checked and non-finite values propagate.
#include <cmath>
#include <cstdint>
#include <limits>

#include "coord/coord.hpp"

namespace coord {
namespace {

constexpr double kRadius = 6370000.0;                    // earth radius a, metres
constexpr float kRadius4 = static_cast<float>(kRadius);  // its exact 4-byte copy a4
constexpr double kEcc2 = 0.0;                            // eccentricity squared e^2
constexpr float kScale = 0.9996f;                        // central scale factor k0
constexpr float kFalseEasting = 500000.0f;
constexpr float kM0 = 0.0f;  // meridian distance of the equator
constexpr float kPi4 = 3.1415926f;

static_assert(static_cast<double>(kRadius4) == kRadius);

// Integer powers of a stored 4-byte value, by repeated squaring in 8 bytes.
struct Powers {
  double p2, p3, p4, p5, p6;
};

Powers powers_of(float v) {
  Powers p{};
  const double v1 = v;
  p.p2 = v1 * v1;
  p.p3 = v1 * p.p2;
  p.p4 = p.p2 * p.p2;
  p.p5 = v1 * p.p4;
  p.p6 = p.p2 * p.p4;
  return p;
}

float to_radians(float deg) { return static_cast<float>(static_cast<double>(deg) * kPi4 / 180.0); }
float to_degrees(float rad) { return static_cast<float>(static_cast<double>(rad) * 180.0 / kPi4); }

// Central meridian of a zone, in degrees. Formed in 8 bytes so that any zone
// number, however far from 1..60, gives a defined value.
float central_meridian(std::int32_t zone) { return static_cast<float>(6.0 * zone - 183.0); }

// Truncation toward zero of a zone computed from a longitude; a longitude so
// large that the zone leaves the 4-byte integer range is held at its limit.
std::int32_t truncate_zone(double z) {
  if (z >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (z <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(z);
}

// Series coefficients of the meridian distance in e^2 (8-byte reals).
struct MeridianSeries {
  double c0, c2, c4, c6;
};

MeridianSeries meridian_series() {
  const double e4 = kEcc2 * kEcc2;
  const double e6 = kEcc2 * e4;
  return {1.0 - kEcc2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0,
          3.0 * kEcc2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0, 15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0,
          35.0 * e6 / 3072.0};
}

}  // namespace

void ll2utm(float lat, float lon, std::int32_t& zone, float& x, float& y, std::int32_t fixzone, std::int32_t inrad) {
  float phi = lat;
  float lam = lon;

  if (fixzone == 0) {
    // The zone is chosen from the longitude in degrees; a radian longitude is
    // converted first (a 4-byte radian value cannot hold a zone boundary
    // exactly, so there it may fall in the zone on either side). A NaN
    // longitude passes neither test and keeps the zone as passed; -0.0 counts
    // as east of Greenwich.
    const double deg = inrad != 0 ? static_cast<double>(to_degrees(lon)) : static_cast<double>(lon);
    if (deg < 0.0) {
      zone = truncate_zone((deg + 180.0) / 6.0 + 1.0);
    } else if (deg >= 0.0) {
      zone = truncate_zone(deg / 6.0 + 31.0);
    }
  }
  float lam0 = central_meridian(zone);

  if (inrad == 0) {
    phi = to_radians(phi);
    lam = to_radians(lam);
  }
  lam0 = to_radians(lam0);

  const float ep2 = static_cast<float>(kEcc2 / (1.0 - kEcc2));
  const double sinphi = sinf(phi);
  const double cosphi = cosf(phi);
  const double tanphi = tanf(phi);
  const float N = static_cast<float>(kRadius4 / std::sqrt(1.0 - kEcc2 * sinphi * sinphi));
  const float T = static_cast<float>(tanphi * tanphi);
  const float C = static_cast<float>(ep2 * cosphi * cosphi);
  // The longitude difference is not reduced to +-180.
  const float A = static_cast<float>(cosphi * (static_cast<double>(lam) - lam0));

  const MeridianSeries ms = meridian_series();
  const float phi2 = 2.0f * phi;
  const float phi4 = 4.0f * phi;
  const float phi6 = static_cast<float>(6.0 * phi);
  const float M =
      static_cast<float>(kRadius4 * (ms.c0 * phi - ms.c2 * sinf(phi2) + ms.c4 * sinf(phi4) - ms.c6 * sinf(phi6)));

  const Powers a = powers_of(A);

  // Easting.
  const float T2 = static_cast<float>(static_cast<double>(T) * T);
  const float kN = static_cast<float>(static_cast<double>(N) * kScale);
  const float G = static_cast<float>(1.0 - T + C);
  const float S3 = static_cast<float>(G * a.p3 / 6.0 + A);
  const float Q5 = static_cast<float>(5.0 - 18.0 * T + T2 + 72.0 * C - 58.0 * ep2);
  x = static_cast<float>((Q5 * a.p5 / 120.0 + S3) * kN);

  // Northing.
  const float A2 = static_cast<float>(a.p2);
  const float C2 = static_cast<float>(static_cast<double>(C) * C);
  const float Md = static_cast<float>(static_cast<double>(M) - kM0);
  const float Nt = static_cast<float>(tanphi * N);
  float H = static_cast<float>(A2 / 2.0);
  const float Q4 = static_cast<float>(5.0 - T + 9.0 * C + 4.0 * C2);
  H = static_cast<float>(Q4 * a.p4 / 24.0 + H);
  const float Q6 = static_cast<float>(61.0 - 58.0 * T + T2 + 600.0 * C - 330.0 * ep2);
  y = static_cast<float>(((Q6 * a.p6 / 720.0 + H) * Nt + Md) * kScale);

  x = static_cast<float>(static_cast<double>(x) + kFalseEasting);
}

void utm2ll(std::int32_t zone, float x, float y, float& lat, float& lon) {
  float lam0 = central_meridian(zone);
  const float xp = static_cast<float>(static_cast<double>(x) - kFalseEasting);
  const float M0 = kM0;
  const float ep2 = static_cast<float>(kEcc2 / (1.0 - kEcc2));
  const float M = static_cast<float>(static_cast<double>(y) / kScale + M0);

  const double root = std::sqrt(1.0 - kEcc2);
  const float e1 = static_cast<float>((1.0 - root) / (1.0 + root));
  const MeridianSeries ms = meridian_series();
  const float mu = static_cast<float>(M / (kRadius4 * ms.c0));

  // Footpoint latitude, series up to sin 6mu.
  const Powers e = powers_of(e1);
  const double e1d = e1;
  const float mu2 = 2.0f * mu;
  const float mu4 = 4.0f * mu;
  const float mu6 = static_cast<float>(6.0 * mu);
  const float P2 = static_cast<float>(3.0 * e1d / 2.0 - 27.0 * e.p3 / 32.0);
  float S = static_cast<float>(P2 * static_cast<double>(sinf(mu2)) + mu);
  const float P4 = static_cast<float>(21.0 * e.p2 / 16.0 - 55.0 * e.p4 / 32.0);
  S = static_cast<float>(P4 * static_cast<double>(sinf(mu4)) + S);
  const float P6 = static_cast<float>(151.0 * e.p3 / 96.0);
  const float phi1 = static_cast<float>(P6 * static_cast<double>(sinf(mu6)) + S);

  const double sin1 = sinf(phi1);
  const double cos1 = cosf(phi1);
  const double tan1 = tanf(phi1);
  const float C1 = static_cast<float>(ep2 * cos1 * cos1);
  const float T1 = static_cast<float>(tan1 * tan1);
  const float N1 = static_cast<float>(kRadius4 / std::sqrt(1.0 - kEcc2 * sin1 * sin1));
  const float R1 = static_cast<float>(kRadius4 * (1.0 - kEcc2) / std::pow(1.0 - kEcc2 * sin1 * sin1, 1.5));

  const float D = static_cast<float>(xp / (static_cast<double>(N1) * kScale));
  const Powers d = powers_of(D);

  // Latitude.
  const float D2 = static_cast<float>(d.p2);
  const float C1sq = static_cast<float>(static_cast<double>(C1) * C1);
  const float T1sq = static_cast<float>(static_cast<double>(T1) * T1);
  const float q = static_cast<float>(tan1 * N1 / R1);
  float H = static_cast<float>(D2 / 2.0);
  const float Q4 = static_cast<float>(5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1sq - 9.0 * ep2);
  H = static_cast<float>(H - d.p4 * Q4 / 24.0);
  const float Q6 = static_cast<float>(61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1sq - 252.0 * ep2 - 3.0 * C1sq);
  lat = static_cast<float>(phi1 - (d.p6 * Q6 / 720.0 + H) * q);

  // Longitude.
  lam0 = to_radians(lam0);
  const float G1 = static_cast<float>(1.0 + 2.0 * T1 + C1);
  float L = static_cast<float>(D - d.p3 * G1 / 6.0);
  const float Q5 = static_cast<float>(5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1sq + 8.0 * ep2 + 24.0 * T1sq);
  L = static_cast<float>(d.p5 * Q5 / 120.0 + L);
  lon = static_cast<float>(L / cos1 + lam0);

  lat = to_degrees(lat);
  lon = to_degrees(lon);
}

}  // namespace coord
