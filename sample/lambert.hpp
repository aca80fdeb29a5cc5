// Independent of coord/ on purpose: the points placed here test gridmean's own projection, so must not reuse it.
// Spherical Lambert conformal conic projection of the domains' plane, used to
// place points inside or outside the domains. Kilometres in the plane,
// degrees on the sphere.
#pragma once

namespace sample {

struct PlanePoint {
  double x_km;
  double y_km;
};

struct GeoPoint {
  double lat;
  double lon;
};

PlanePoint to_plane(GeoPoint p);
GeoPoint to_geo(PlanePoint p);

}  // namespace sample
