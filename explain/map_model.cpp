/*
 * Fixes the geometry of the map and the shading of its cells, and draws nothing itself. One frame,
 * built from the domain table, is passed to the placing of records and to the density squares, so
 * a point must be placed in the frame before it is assigned to a square. Shading takes two passes:
 * the first finds the mean of each listed cell and the range of the finite means, the second turns
 * a mean into a level of that range and the level into a colour.
 */
#include "explain/map_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "explain/svg.hpp"
#include "gridmean/config.hpp"

namespace explain {

using gridmean::kDomains;
using gridmean::kDomainTable;

// Starts from an inverted box, so the first domain sets all four bounds and the later ones can
// only widen it. The margin is added once, after the loop.
Frame map_frame() {
  Frame f{1e9, -1e9, 1e9, -1e9};
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    f.x0 = std::min(f.x0, static_cast<double>(dom.x0));
    f.x1 = std::max(f.x1, static_cast<double>(dom.x0) + dom.nx);
    f.y0 = std::min(f.y0, static_cast<double>(dom.y0));
    f.y1 = std::max(f.y1, static_cast<double>(dom.y0) + dom.ny);
  }
  return {f.x0 - kMarginKm, f.x1 + kMarginKm, f.y0 - kMarginKm, f.y1 + kMarginKm};
}

// The caller has to look at the result before using px and py, which stay unset for
// Placement::none. The frame's own bounds count as inside.
Placement place_in_frame(const Frame& f, double x, double y, double& px, double& py) {
  if (std::isnan(x) || std::isnan(y)) return Placement::none;
  if (x >= f.x0 && x <= f.x1 && y >= f.y0 && y <= f.y1) {
    px = x;
    py = y;
    return Placement::inside;
  }
  const double cx = (f.x0 + f.x1) / 2, cy = (f.y0 + f.y1) / 2;
  const double hx = (f.x1 - f.x0) / 2, hy = (f.y1 - f.y0) / 2;
  double dx = x - cx, dy = y - cy;
  // An infinite offset would turn the ratios below into 0 or NaN, so only its sign is kept and a
  // finite offset beside it becomes 0. With x infinite and y finite the point lands halfway up the
  // side; with both infinite the ray runs at 45 degrees.
  if (std::isinf(dx) || std::isinf(dy)) {
    dx = std::isinf(dx) ? std::copysign(1.0, dx) : 0.0;
    dy = std::isinf(dy) ? std::copysign(1.0, dy) : 0.0;
  }
  // The point lies beyond the frame, so one of dx, dy is not zero. The ray
  // from the centre leaves through the side whose bound it reaches first.
  const double tx = dx != 0.0 ? hx / std::fabs(dx) : std::numeric_limits<double>::infinity();
  const double ty = dy != 0.0 ? hy / std::fabs(dy) : std::numeric_limits<double>::infinity();
  // In a frame of 0..200 by 0..100 the point (400, 100) has dx = 300 and dy = 50, so tx = 1/3 and
  // ty = 1: it leaves through the east side at y = 50 + 50/3, about 66.7. The clamp keeps rounding
  // from pushing the other coordinate past a corner.
  if (tx <= ty) {
    px = dx > 0 ? f.x1 : f.x0;
    py = std::clamp(cy + dy * tx, f.y0, f.y1);
  } else {
    px = std::clamp(cx + dx * ty, f.x0, f.x1);
    py = dy > 0 ? f.y1 : f.y0;
  }
  return Placement::on_edge;
}

// Rounds up, so the last column and row may reach past the frame: a width of 1010 km needs 253
// squares of 4 km.
Squares::Squares(const Frame& f)
    : nx(static_cast<int>(std::ceil((f.x1 - f.x0) / kDensityKm))),
      ny(static_cast<int>(std::ceil((f.y1 - f.y0) / kDensityKm))) {}

// Rows count down from y1 because north is at the top. The clamp matters for points on the east or
// south edge: in a frame 1000 km wide, px = x1 gives 250, one past the last column, 249.
std::size_t Squares::of(const Frame& f, double px, double py) const {
  const int bx = std::clamp(static_cast<int>((px - f.x0) / kDensityKm), 0, nx - 1);
  const int by = std::clamp(static_cast<int>((f.y1 - py) / kDensityKm), 0, ny - 1);
  return static_cast<std::size_t>(by) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(bx);
}

double Squares::west(const Frame& f, std::size_t b) const {
  return f.x0 + static_cast<double>(b % static_cast<std::size_t>(nx)) * kDensityKm;
}

double Squares::north(const Frame& f, std::size_t b) const {
  return f.y1 - static_cast<double>(b / static_cast<std::size_t>(nx)) * kDensityKm;
}

namespace {

// Cells: a light-to-dark ramp of muted earth tones, behind the vivid marks.
constexpr std::array<svg::Rgb, 5> kCellRamp = {{
    {0xfb, 0xf7, 0xee},
    {0xe0, 0xd3, 0xb8},
    {0xb3, 0x9e, 0x7e},
    {0x7c, 0x67, 0x4d},
    {0x45, 0x36, 0x28},
}};

// Mean of one value column over the months whose file gives the cell a
// value above the floor; +inf where there is none.
double cell_mean(const gridmean::MonthlyGridStore& store, int column, int ix, int iy, int domain) {
  double sum = 0.0;
  int months = 0;
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      const float v = store.cell_month(month, year, ix, iy, domain)[column - 1];
      // The comparison is false for NaN too, so such a month counts neither in the sum nor in the
      // divisor.
      if (v > gridmean::kValueFloor) {
        sum += static_cast<double>(v);
        ++months;
      }
    }
  }
  const double m = months > 0 ? sum / months : std::numeric_limits<double>::infinity();
  return std::isfinite(m) ? m : std::numeric_limits<double>::infinity();
}

}  // namespace

// Domain, ix and iy count from 1, the index from 0, with ix running fastest. The stride is the
// full grid size for every domain, not its own nx and ny, so smaller domains leave slots unused.
std::size_t cell_index(int domain, int ix, int iy) {
  return static_cast<std::size_t>(((domain - 1) * gridmean::kGridY + (iy - 1)) * gridmean::kGridX + (ix - 1));
}

CellShades shade_cells(const gridmean::MonthlyGridStore& store, int column) {
  CellShades c;
  c.mean.assign(static_cast<std::size_t>(kDomains * gridmean::kGridX * gridmean::kGridY),
                std::numeric_limits<double>::quiet_NaN());
  for (int d = 1; d <= kDomains; ++d) {
    for (int iy = 1; iy <= kDomainTable[d].ny; ++iy) {
      for (int ix = 1; ix <= kDomainTable[d].nx; ++ix) {
        if (store.mask(ix, iy, d) < 1) continue;
        const double m = cell_mean(store, column, ix, iy, d);
        c.mean[cell_index(d, ix, iy)] = m;
        c.listed = true;
        if (!std::isfinite(m)) continue;
        // The flag is still false at the first finite mean, which therefore sets both bounds; it
        // may be raised only after both tests.
        if (!c.finite || m < c.lo) c.lo = m;
        if (!c.finite || m > c.hi) c.hi = m;
        c.finite = true;
      }
    }
  }
  return c;
}

// When all finite means are equal the range is empty and the lightest level is used, which also
// avoids a division by zero. With lo = 0 and hi = 48, a mean of 20 gives level 10; the mean 48
// gives 24 and is clamped to 23.
int cell_level(const CellShades& c, double m) {
  if (!std::isfinite(m)) return -1;
  if (!(c.hi > c.lo)) return 0;
  const double t = (m - c.lo) / (c.hi - c.lo) * kCellLevels;
  return std::clamp(static_cast<int>(t), 0, kCellLevels - 1);
}

std::string cell_colour(int level) {
  const double t = kCellLevels == 1 ? 0.0 : static_cast<double>(level) / (kCellLevels - 1);
  const double pos = t * static_cast<double>(kCellRamp.size() - 1);
  // Capped one short of the last colour so that i + 1 exists: level 23 gives pos = 4, i = 3 and f
  // = 1, which is the darkest colour itself.
  const std::size_t i = std::min(static_cast<std::size_t>(pos), kCellRamp.size() - 2);
  const double f = pos - static_cast<double>(i);
  const svg::Rgb& a = kCellRamp[i];
  const svg::Rgb& b = kCellRamp[i + 1];
  return svg::hex({a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f});
}

}  // namespace explain
