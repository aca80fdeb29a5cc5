// Map projections of the tool: Lambert conformal conic on a sphere of radius
// 6370000 m (ll2lam, lam2ll), Universal Transverse Mercator (ll2utm, utm2ll)
// and direct conversions between the two through latitude and longitude
// (utm2lam, lam2utm).
//
// Angles are degrees at every interface, Lambert coordinates metres as 8-byte
// reals, UTM coordinates metres as 4-byte reals. The routines write their
// results through the caller's variables and keep no state between calls.
#pragma once

#include <cstdint>

namespace coord {

void ll2lam(float par1, float par2, float lat0, float lon0, float lat, float lon, double& x, double& y);
void lam2ll(float par1, float par2, float lat0, float lon0, double x, double y, float& lat, float& lon);

void ll2utm(float lat, float lon, std::int32_t& zone, float& x, float& y, std::int32_t fixzone, std::int32_t inrad);
void utm2ll(std::int32_t zone, float x, float y, float& lat, float& lon);
void utm2lam(std::int32_t zone, float x, float y, float par1, float par2, float lat0, float lon0, double& xlam,
             double& ylam);
void lam2utm(float par1, float par2, float lat0, float lon0, double xlam, double ylam, std::int32_t zone, float& x,
             float& y);

}  // namespace coord
