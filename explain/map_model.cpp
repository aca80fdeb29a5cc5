/*
 * Works out what the map shows before it is drawn: where the panels lie on the page, how record
 * counts are grouped into squares, and how cells are shaded. The panels come from the domain
 * table, the overview first, since the column beside it starts from its width. Shading runs from
 * shade_cells, which fixes the range of the means, through cell_level to cell_colour. No function
 * keeps state between calls.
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

namespace {

// Page pixels: the overview at its left, the domains in a column beside it,
// each with room for its title above and its graticule's labels around it.
constexpr double kPageLeft = 62.0, kPageTop = 66.0;
constexpr double kOverviewScale = 1.15, kDomainScale = 2.3, kRecordsScale = 0.55;
constexpr double kDomainMarginKm = 4.0;
constexpr double kColumnGap = 78.0, kRowGap = 46.0;

}  // namespace

std::vector<Panel> map_panels() {
  std::vector<Panel> panels;
  const Frame all = map_frame();
  panels.push_back({"overview", 0, all, kOverviewScale, kPageLeft, kPageTop});
  std::vector<int> order;
  for (int d = 1; d <= kDomains; ++d) order.push_back(d);
  // Sorts by the northern edge, y0 + ny, largest first; the stable sort leaves domains with equal
  // edges in table order.
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    return static_cast<double>(kDomainTable[a].y0) + kDomainTable[a].ny >
           static_cast<double>(kDomainTable[b].y0) + kDomainTable[b].ny;
  });
  const double left = kPageLeft + panels[0].width() + kColumnGap;
  double top = kPageTop, widest = 0.0;
  for (const int d : order) {
    const gridmean::Domain& dom = kDomainTable[d];
    const double x0 = dom.x0, y0 = dom.y0;
    const Frame f{x0 - kDomainMarginKm, x0 + dom.nx + kDomainMarginKm, y0 - kDomainMarginKm,
                  y0 + dom.ny + kDomainMarginKm};
    panels.push_back({dom.name, d, f, kDomainScale, left, top});
    top += panels.back().height() + kRowGap;
    widest = std::max(widest, panels.back().width());
  }
  panels.push_back({"records", -1, all, kRecordsScale, left + widest + kColumnGap, kPageTop});
  return panels;
}

Placement place_in_frame(const Frame& f, double x, double y) {
  // Tested first because comparisons with NaN are false: such a point would otherwise come out as
  // beyond, as an infinite coordinate does.
  if (std::isnan(x) || std::isnan(y)) return Placement::none;
  return x >= f.x0 && x <= f.x1 && y >= f.y0 && y <= f.y1 ? Placement::inside : Placement::beyond;
}

// Rounds up so that a partial last column or row still gets squares: a frame 410 km wide has 103
// columns.
Squares::Squares(const Frame& f)
    : nx(static_cast<int>(std::ceil((f.x1 - f.x0) / kDensityKm))),
      ny(static_cast<int>(std::ceil((f.y1 - f.y0) / kDensityKm))) {}

// Expects a point inside the frame and not NaN, as the cast to int comes before the clamp. The
// clamp takes in the far edges: in a frame 400 km wide, px on x1 gives 100 and lands in column 99.
std::size_t Squares::of(const Frame& f, double px, double py) const {
  const int bx = std::clamp(static_cast<int>((px - f.x0) / kDensityKm), 0, nx - 1);
  const int by = std::clamp(static_cast<int>((f.y1 - py) / kDensityKm), 0, ny - 1);
  return static_cast<std::size_t>(by) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(bx);
}

// Walks from the finest grid to the coarsest, keeping what reaches `least` and passing the rest
// up. With `least` 11, four squares under one parent holding 15, 4, 3 and 5 give a square of 15
// and, one level up, one of 12 that does not count the 15 again. So the squares' records and
// left_out add up to the input, and finer levels are listed first.
DisclosedSquares disclose(const Squares& sq, const std::uint32_t* bins, int verdict, std::uint64_t least) {
  DisclosedSquares out;
  std::size_t nx = static_cast<std::size_t>(sq.nx), ny = static_cast<std::size_t>(sq.ny);
  std::vector<std::uint64_t> here(sq.count());
  for (std::size_t b = 0; b < sq.count(); ++b) {
    for (int k = 0; k < kVerdicts; ++k) {
      if (verdict < 0 || k == verdict) here[b] += bins[b * kVerdicts + static_cast<std::size_t>(k)];
    }
  }
  for (int level = 0;; ++level) {
    // Rounding up keeps an odd last column: of 7 columns, number 6 goes to parent 3 of 4.
    const std::size_t px = (nx + 1) / 2, py = (ny + 1) / 2;
    std::vector<std::uint64_t> above(level < kMergeLevels ? px * py : 0);
    for (std::size_t by = 0; by < ny; ++by) {
      for (std::size_t bx = 0; bx < nx; ++bx) {
        const std::uint64_t n = here[by * nx + bx];
        // Without this, a `least` of 0 would list every empty square.
        if (n == 0) continue;
        if (n >= least) {
          out.squares.push_back({level, static_cast<int>(bx), static_cast<int>(by), n});
        } else if (level < kMergeLevels) {
          above[(by / 2) * px + bx / 2] += n;
        } else {
          out.left_out += n;
        }
      }
    }
    if (level == kMergeLevels) break;
    here.swap(above);
    nx = px;
    ny = py;
  }
  return out;
}

std::string disclosed_count(std::uint64_t n, std::uint64_t least) {
  if (n > 0 && n < least) return "fewer than " + svg::thousands(least);
  return svg::thousands(n);
}

namespace {

// Cells: viridis, from light (the least) to dark (the most).
constexpr std::array<svg::Rgb, 9> kCellRamp = {{
    {0xfd, 0xe7, 0x25},
    {0xad, 0xdc, 0x30},
    {0x5e, 0xc9, 0x62},
    {0x28, 0xae, 0x80},
    {0x21, 0x91, 0x8c},
    {0x2c, 0x72, 0x8e},
    {0x3b, 0x52, 0x8b},
    {0x47, 0x2d, 0x7b},
    {0x44, 0x01, 0x54},
}};

// Mean of one value column over the months whose file gives the cell a
// value above the floor; +inf where there is none.
double cell_mean(const gridmean::MonthlyGridStore& store, int column, int ix, int iy, int domain) {
  double sum = 0.0;
  int months = 0;
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      const float v = store.cell_month(month, year, ix, iy, domain)[column - 1];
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

// Indices count from 1. Each domain gets a full kGridY by kGridX block whatever its own size, so
// domain 2 starts at kGridX * kGridY.
std::size_t cell_index(int domain, int ix, int iy) {
  return (static_cast<std::size_t>(domain - 1) * gridmean::kGridY + static_cast<std::size_t>(iy - 1)) *
             gridmean::kGridX +
         static_cast<std::size_t>(ix - 1);
}

CellShades shade_cells(const gridmean::MonthlyGridStore& store, int column) {
  CellShades c;
  c.mean.assign(static_cast<std::size_t>(kDomains) * gridmean::kGridX * gridmean::kGridY,
                std::numeric_limits<double>::quiet_NaN());
  for (int d = 1; d <= kDomains; ++d) {
    for (int iy = 1; iy <= kDomainTable[d].ny; ++iy) {
      for (int ix = 1; ix <= kDomainTable[d].nx; ++ix) {
        if (store.mask(ix, iy, d) < 1) continue;
        const double m = cell_mean(store, column, ix, iy, d);
        c.mean[cell_index(d, ix, iy)] = m;
        c.listed = true;
        if (!std::isfinite(m)) continue;
        // lo and hi start at 0, so the first finite mean has to set both; `finite` is raised after
        // the two tests for that reason.
        if (!c.finite || m < c.lo) c.lo = m;
        if (!c.finite || m > c.hi) c.hi = m;
        c.finite = true;
      }
    }
  }
  return c;
}

int cell_level(const CellShades& c, double m) {
  if (!std::isfinite(m)) return -1;
  if (!(c.hi > c.lo)) return 0;
  const double t = (m - c.lo) / (c.hi - c.lo) * kCellLevels;
  // With lo 0 and hi 32, a mean of 16 gives level 12; the maximum itself gives 24 and is clamped
  // to 23.
  return std::clamp(static_cast<int>(t), 0, kCellLevels - 1);
}

std::string cell_colour(int level) {
  const double t = kCellLevels == 1 ? 0.0 : static_cast<double>(level) / (kCellLevels - 1);
  const double pos = t * static_cast<double>(kCellRamp.size() - 1);
  // Stops one short of the end so that i + 1 exists: level 23 has pos 8, which gives i 7 and f 1,
  // the last colour.
  const std::size_t i = std::min(static_cast<std::size_t>(pos), kCellRamp.size() - 2);
  const double f = pos - static_cast<double>(i);
  const svg::Rgb& a = kCellRamp[i];
  const svg::Rgb& b = kCellRamp[i + 1];
  return svg::hex({a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f});
}

}  // namespace explain
