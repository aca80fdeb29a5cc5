// The map's model, apart from its drawing: the frame and where a record is
// placed in it, the density squares, and the cells' shading.
//
// Units are kilometres of the Lambert plane of the grids, y north. The
// frame is the three domains' extent with a margin; a record that lies
// beyond it is placed on the frame's edge, where the line from the frame's
// centre towards it leaves the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gridmean/store.hpp"

namespace explain {

inline constexpr double kMarginKm = 25.0;
inline constexpr int kDensityKm = 4;  // side of a density square
// Up to this many records with a place get a mark each; above it the map
// shows their density in squares.
inline constexpr std::size_t kMarkLimit = 20000;

// The frame in the plane (km).
struct Frame {
  double x0, x1, y0, y1;
};
Frame map_frame();

enum class Placement { inside, on_edge, none };

// Where the point (x, y) of the plane is drawn: itself when it lies in the
// frame, the frame's edge in its direction when beyond it (infinite
// coordinates give a direction), nowhere when a coordinate is not a number.
Placement place_in_frame(const Frame& f, double x, double y, double& px, double& py);

// The density squares of a frame: kDensityKm on a side, counted from the
// frame's north-west corner, row by row.
struct Squares {
  int nx, ny;
  explicit Squares(const Frame& f);
  std::size_t count() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
  // The square of a placed point.
  std::size_t of(const Frame& f, double px, double py) const;
  // The north-west corner of square `b` in the plane.
  double west(const Frame& f, std::size_t b) const;
  double north(const Frame& f, std::size_t b) const;
};

// The cells' shading by one value column: per cell of the domains' ranges
// that a monthly file lists, the mean over the months whose file gives it a
// value above the floor (a value that was missing, negative or not a
// number is loaded as the floor). A cell without such a month, or whose
// mean is not finite, has no shade.
inline constexpr int kCellLevels = 24;

struct CellShades {
  std::vector<double> mean;   // per cell; NaN where the files list no cell; +inf where no finite mean
  double lo = 0.0, hi = 0.0;  // over the finite means
  bool listed = false;        // a monthly file lists some cell
  bool finite = false;        // some cell has a finite mean
};

std::size_t cell_index(int domain, int ix, int iy);
CellShades shade_cells(const gridmean::MonthlyGridStore& store, int column);
// Level 0..kCellLevels-1 of a finite mean; -1 where it has none.
int cell_level(const CellShades& c, double mean);
// The colour of a level of the cells' ramp, light to dark.
std::string cell_colour(int level);
inline constexpr const char* kUnshadedColour = "#e8e8e8";

}  // namespace explain
