#include "explain/map_graticule.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "coord/coord.hpp"
#include "gridmean/config.hpp"

namespace explain {

namespace {

constexpr int kSamples = 48;  // points along a line

void plane_to_ll(double x, double y, double& lon, double& lat) {
  float la = 0.0f, lo = 0.0f;
  coord::lam2ll(gridmean::kPar1, gridmean::kPar2, gridmean::kLat0, gridmean::kLon0, x * 1000.0, y * 1000.0, la, lo);
  lat = la;
  lon = lo;
}

std::string degrees(double v, bool latitude) {
  char b[32];
  const char hemisphere = latitude ? (v < 0 ? 'S' : 'N') : (v < 0 ? 'W' : 'E');
  (void)std::snprintf(b, sizeof b, "%g\u00b0%c", std::fabs(v), hemisphere);
  return b;
}

// Where the polyline crosses the line coordinate == value (x when `on_x`),
// within [lo, hi] of the other coordinate; false where it does not.
bool crossing(const std::vector<PlanePoint>& p, bool on_x, double value, double lo, double hi, double& at) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const double a = on_x ? p[i - 1].x : p[i - 1].y, b = on_x ? p[i].x : p[i].y;
    if ((a - value) * (b - value) > 0 || a == b) continue;
    const double t = (value - a) / (b - a);
    const double other = on_x ? p[i - 1].y + t * (p[i].y - p[i - 1].y) : p[i - 1].x + t * (p[i].x - p[i - 1].x);
    if (other >= lo && other <= hi) {
      at = other;
      return true;
    }
  }
  return false;
}

}  // namespace

PlanePoint project(double lon, double lat) {
  double x = 0.0, y = 0.0;
  coord::ll2lam(gridmean::kPar1, gridmean::kPar2, gridmean::kLat0, gridmean::kLon0, static_cast<float>(lat),
                static_cast<float>(lon), x, y);
  return {x / 1000.0, y / 1000.0};
}

Graticule graticule(const Frame& f) {
  // The frame's extent in degrees, from its corners and the middles of its sides.
  double lon0 = 1e9, lon1 = -1e9, lat0 = 1e9, lat1 = -1e9;
  for (const double x : {f.x0, (f.x0 + f.x1) / 2, f.x1}) {
    for (const double y : {f.y0, (f.y0 + f.y1) / 2, f.y1}) {
      double lon = 0.0, lat = 0.0;
      plane_to_ll(x, y, lon, lat);
      lon0 = std::min(lon0, lon);
      lon1 = std::max(lon1, lon);
      lat0 = std::min(lat0, lat);
      lat1 = std::max(lat1, lat);
    }
  }
  Graticule g{1.0, {}, {}};
  for (const double step : {1.0, 0.5, 0.25}) {
    g.step = step;
    const auto lines = [&](double a, double b) { return std::floor(b / step) - std::ceil(a / step) + 1; };
    if (lines(lon0, lon1) >= 2 && lines(lat0, lat1) >= 2) break;
  }
  const double step = g.step;
  // Lines run a step beyond the extent, so that they cross the whole frame.
  const double a0 = (std::floor(lat0 / step) - 1) * step, a1 = (std::ceil(lat1 / step) + 1) * step;
  const double o0 = (std::floor(lon0 / step) - 1) * step, o1 = (std::ceil(lon1 / step) + 1) * step;
  // Counted in whole steps: a sum of steps would drift.
  const int lons = static_cast<int>(std::lround((o1 - o0) / step)),
            lats = static_cast<int>(std::lround((a1 - a0) / step));
  for (int k = 0; k <= lons; ++k) {
    const double lon = o0 + k * step;
    GraticuleLine line;
    for (int i = 0; i <= kSamples; ++i) line.points.push_back(project(lon, a0 + (a1 - a0) * i / kSamples));
    double at = 0.0;
    if (crossing(line.points, false, f.y0, f.x0, f.x1, at)) g.labels.push_back({false, at, degrees(lon, false)});
    g.lines.push_back(std::move(line));
  }
  for (int k = 0; k <= lats; ++k) {
    const double lat = a0 + k * step;
    GraticuleLine line;
    for (int i = 0; i <= kSamples; ++i) line.points.push_back(project(o0 + (o1 - o0) * i / kSamples, lat));
    double at = 0.0;
    if (crossing(line.points, true, f.x0, f.y0, f.y1, at)) g.labels.push_back({true, at, degrees(lat, true)});
    g.lines.push_back(std::move(line));
  }
  return g;
}

double north_angle(const Frame& f) {
  double lon = 0.0, lat = 0.0;
  plane_to_ll((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2, lon, lat);
  const PlanePoint a = project(lon, lat), b = project(lon, lat + 0.5);
  return std::atan2(b.x - a.x, b.y - a.y) * 180.0 / 3.14159265358979323846;
}

}  // namespace explain
