// The latitude/longitude graticule of a map panel, and the direction of
// north: lines of the grids' Lambert plane (km) computed with the programs'
// own projection (coord::ll2lam), and labels where the lines leave the
// panel's frame (parallels on its west side, meridians on its south side).
#pragma once

#include <string>
#include <vector>

#include "explain/map_model.hpp"

namespace explain {

struct PlanePoint {
  double x, y;  // km, y north
};

struct GraticuleLine {
  std::vector<PlanePoint> points;
};

struct GraticuleLabel {
  bool parallel;     // a latitude, at the west side; otherwise a longitude, at the south side
  double at;         // km along the side: y for a parallel, x for a meridian
  std::string text;  // "38°N", "121.5°W"
};

struct Graticule {
  double step;  // degrees between lines
  std::vector<GraticuleLine> lines;
  std::vector<GraticuleLabel> labels;
};

// Lines every 1, 0.5 or 0.25 degrees, the widest step that gives the frame
// at least two of each.
Graticule graticule(const Frame& f);

// The angle of north at the frame's centre, degrees clockwise from the
// page's up (the plane's y).
double north_angle(const Frame& f);

// A point of longitude/latitude (degrees) in the plane (km).
PlanePoint project(double lon, double lat);

}  // namespace explain
