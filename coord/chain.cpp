// Direct conversions between UTM and Lambert conformal conic coordinates,
// passing through latitude and longitude: utm2lam runs utm2ll then ll2lam,
// lam2utm runs lam2ll then ll2utm in the zone given by the caller.
//
// No arithmetic of their own. The intermediate latitude and longitude are
// 4-byte reals in degrees, so a conversion is no more accurate than the 4-byte
// geographic coordinates (about 1 m) plus the UTM round-trip error (within 2 m),
// whatever the precision of the Lambert coordinates at either end.
#include <cstdint>

#include "coord/coord.hpp"

namespace coord {

void utm2lam(std::int32_t zone, float x, float y, float par1, float par2, float lat0, float lon0, double& xlam,
             double& ylam) {
  float lat = 0.0f;
  float lon = 0.0f;
  utm2ll(zone, x, y, lat, lon);
  ll2lam(par1, par2, lat0, lon0, lat, lon, xlam, ylam);
}

void lam2utm(float par1, float par2, float lat0, float lon0, double xlam, double ylam, std::int32_t zone, float& x,
             float& y) {
  float lat = 0.0f;
  float lon = 0.0f;
  lam2ll(par1, par2, lat0, lon0, xlam, ylam, lat, lon);
  // The zone is the caller's: a local copy, read as given and never written back.
  std::int32_t z = zone;
  ll2utm(lat, lon, z, x, y, 1, 0);
}

}  // namespace coord
