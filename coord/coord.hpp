// Map projections of the tool, on a sphere of radius 6370000 m:
//
// - Lambert conformal conic with two standard parallels (ll2lam, lam2ll).
//   gridmean and gridmean-explain locate every record given by latitude and
//   longitude with ll2lam (in gridmean/cell_location.cpp); lam2ll is its
//   inverse.
// - Universal Transverse Mercator (ll2utm, utm2ll), and conversions between
//   UTM and Lambert through latitude and longitude (utm2lam, lam2utm). No
//   program calls these four, nor lam2ll: they are a library unit for a
//   caller holding UTM or plane coordinates, kept complete and tested like
//   the rest (docs/DEVELOPING.md says why).
//
// Conventions shared by every routine:
// - Angles are degrees at every interface (ll2utm optionally takes radians,
//   see `inrad`). Lambert coordinates are metres in 8-byte reals, UTM
//   coordinates metres in 4-byte reals.
// - The routines return nothing: they read their inputs, never modify them
//   (ll2utm's `zone` aside) and write their results through the caller's
//   variables. They keep no state that changes a result between calls.
// - They check nothing and report nothing: an input that is not finite, or a
//   cone that does not exist, gives outputs that are not finite. Results are
//   reproducible to the last bit with the same C mathematics library and no
//   floating-point contraction.
#pragma once

#include <cstdint>

namespace coord {

// Lambert conformal conic -------------------------------------------------
//
// The cone is given on every call by four parameters, all 4-byte reals in
// degrees:
//   par1  first standard parallel, phi1; the scale is true along it, and the
//         cone's scale factor is formed from it (par1 and par2 are not
//         interchangeable to the last bit)
//   par2  second standard parallel, phi2; the scale is true along it too
//   lat0  latitude of origin, phi0: y = 0 along it
//   lon0  central meridian, lambda0: x = 0 along it
//
// Plane coordinates, metres: x (easting) grows eastward from the central
// meridian, y (northing) northward from the latitude of origin for a cone
// opening to the north (both parallels north of the equator); the point
// (lat0, lon0) is (0, 0) exactly. A cone opening to the south (both
// parallels south of the equator) mirrors this. The longitude difference to
// lon0 is never reduced to +-180 degrees.
//
// A cone exists when the two parallels differ and are not symmetric about
// the equator (lambert_cone_exists). For any other pair every output of
// ll2lam and lam2ll is NaN.

// True when standard parallels par1 and par2 (degrees) define a cone: both
// are numbers, par1 != par2 and par1 != -par2. Equal parallels would make the
// cone constant 0/0, symmetric ones make it 0.
constexpr bool lambert_cone_exists(float par1, float par2) {
  return par1 == par1 && par2 == par2 && par1 != par2 && par1 != -par2;
}

// Latitude and longitude to Lambert plane coordinates.
//   par1, par2, lat0, lon0  the cone, degrees (see above)
//   lat                     latitude of the point, degrees, north positive
//   lon                     longitude of the point, degrees, east positive
//   x                       out: easting, metres
//   y                       out: northing, metres
void ll2lam(float par1, float par2, float lat0, float lon0, float lat, float lon, double& x, double& y);

// Lambert plane coordinates to latitude and longitude; the inverse of ll2lam
// to 4-byte precision.
//   par1, par2, lat0, lon0  the cone, degrees (see above)
//   x                       easting, metres
//   y                       northing, metres
//   lat                     out: latitude, degrees; 90 (or -90 for a cone
//                           opening to the south) at the apex
//   lon                     out: longitude, degrees; lon0 at the apex. Not
//                           reduced to +-180: it lies within 180 / |n|
//                           degrees of lon0, n the cone constant (0.716 for
//                           the tool's cone)
void lam2ll(float par1, float par2, float lat0, float lon0, double x, double y, float& lat, float& lon);

// Universal Transverse Mercator -------------------------------------------
//
// Zones are 6 degrees wide, numbered from 1 at 180 W; zone z has central
// meridian 6 z - 183 degrees (so zone 0 has -183 and zone 61 has 183: any
// 4-byte integer is a zone). Scale factor 0.9996 on the central meridian.
// Easting includes the false easting of 500000 m; the northing is the scaled
// distance from the equator, negative south of it (no false northing). The
// arithmetic is in 4-byte reals: within 3 degrees of the central meridian
// between 80 S and 84 N a round trip comes back within 2 m in latitude and
// 1 m in longitude; farther out the series lose accuracy.

// Latitude and longitude to UTM easting and northing.
//   lat      latitude of the point, north positive: degrees, or radians
//            when inrad != 0
//   lon      longitude of the point, east positive: degrees, or radians
//            when inrad != 0
//   zone     in/out: the UTM zone. With fixzone == 0 it is worked out from
//            the longitude and written (a longitude that is NaN leaves it as
//            passed); otherwise it is read as passed and never written
//   x        out: easting, metres, false easting included
//   y        out: northing from the equator, metres
//   fixzone  0: compute the zone from the longitude (-0.0 counts as east of
//            Greenwich; 180 gives zone 61). Any other value: project into
//            `zone` as passed, even when the point lies in another zone (the
//            easting then lies far from 500000)
//   inrad    0: lat and lon are degrees. Any other value: they are radians
//            (with fixzone == 0 the longitude is turned into degrees first to
//            choose the zone; a 4-byte radian value cannot hold a zone
//            boundary exactly, so there the zone may be either neighbour)
void ll2utm(float lat, float lon, std::int32_t& zone, float& x, float& y, std::int32_t fixzone, std::int32_t inrad);

// UTM easting and northing to latitude and longitude.
//   zone  the UTM zone of x and y (any number, see above)
//   x     easting, metres, false easting included
//   y     northing from the equator, metres
//   lat   out: latitude, degrees
//   lon   out: longitude, degrees
void utm2ll(std::int32_t zone, float x, float y, float& lat, float& lon);

// UTM and Lambert through latitude and longitude ---------------------------
//
// Each runs the two projections one after the other and adds no arithmetic:
// the latitude and longitude between them are 4-byte reals in degrees, so a
// conversion is as accurate as those (about 1 m) plus the UTM round trip.

// UTM to Lambert: utm2ll, then ll2lam.
//   zone                    the UTM zone of x and y
//   x                       UTM easting, metres, false easting included
//   y                       UTM northing from the equator, metres
//   par1, par2, lat0, lon0  the cone, degrees (see ll2lam)
//   xlam                    out: Lambert easting, metres
//   ylam                    out: Lambert northing, metres
void utm2lam(std::int32_t zone, float x, float y, float par1, float par2, float lat0, float lon0, double& xlam,
             double& ylam);

// Lambert to UTM: lam2ll, then ll2utm in the zone given (fixzone = 1,
// inrad = 0).
//   par1, par2, lat0, lon0  the cone, degrees (see ll2lam)
//   xlam                    Lambert easting, metres
//   ylam                    Lambert northing, metres
//   zone                    the UTM zone to project into; used as given,
//                           never worked out from the point and never changed
//   x                       out: UTM easting, metres, false easting included
//   y                       out: UTM northing from the equator, metres
void lam2utm(float par1, float par2, float lat0, float lon0, double xlam, double ylam, std::int32_t zone, float& x,
             float& y);

}  // namespace coord
