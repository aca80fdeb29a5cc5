// The map's model, apart from its drawing: the panels and where a record is
// placed in them, the record squares and the disclosure rule that merges or
// leaves out the small ones, and the cells' shading.
//
// Units are kilometres of the Lambert plane of the grids, y north, unless
// said otherwise. The overview's frame is the three domains' extent with a
// margin; each domain has a panel of its own at a larger scale. A record
// beyond the overview's frame is not drawn: the legend counts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explain/verdict.hpp"
#include "gridmean/store.hpp"

namespace explain {

inline constexpr double kMarginKm = 25.0;  // around the domains, in the overview
inline constexpr int kDensityKm = 4;       // side of the smallest record square
// Up to this many records with a place get a mark each when disclosure
// control is off (--min-count 1); above it, or with it on, the map shows
// record squares.
inline constexpr std::size_t kMarkLimit = 20000;
// The small-cell rule's default: no drawn element stands for fewer records.
inline constexpr std::uint64_t kDefaultMinCount = 11;
// A square of fewer than the least count is merged into the square twice its
// side that holds it, up to this many times (4 km to 64 km); what is still
// too few then is left out and counted in the legend.
inline constexpr int kMergeLevels = 4;

// A rectangle in the plane (km).
struct Frame {
  double x0, x1, y0, y1;
};
Frame map_frame();

// One panel of the page: a frame of the plane drawn at `scale` pixels per km
// with its north-west corner at page pixel (left, top).
struct Panel {
  std::string_view name;  // "overview", "records" or a domain's name
  int domain;             // 0: the overview, -1: the records' panel
  Frame frame;
  double scale;
  double left, top;
  double width() const { return (frame.x1 - frame.x0) * scale; }
  double height() const { return (frame.y1 - frame.y0) * scale; }
};
// The overview first, then the domains from north to south, then the
// records' panel, a small copy of the overview's frame beside the domains
// that shows the records alone.
std::vector<Panel> map_panels();

enum class Placement { inside, beyond, none };

// Whether the point (x, y) lies in the frame (its edges included), beyond
// it, or nowhere (a coordinate that is not a number).
Placement place_in_frame(const Frame& f, double x, double y);

// The smallest record squares of the overview's frame: kDensityKm on a side,
// counted from the frame's north-west corner, row by row.
struct Squares {
  int nx, ny;
  explicit Squares(const Frame& f);
  std::size_t count() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
  // The square of a point in the frame.
  std::size_t of(const Frame& f, double px, double py) const;
};

// A drawn record square: `level` 0 is kDensityKm on a side, each level
// doubles it; (bx, by) count squares of that side from the frame's
// north-west corner.
struct RecordSquare {
  int level;
  int bx, by;
  std::uint64_t records;
  double side() const { return kDensityKm * static_cast<double>(1 << level); }
};

// The squares of one outcome after the disclosure rule: every square holds
// at least `least` records. A square of fewer gives its records to the
// square twice its side around it (which then stands for the records of its
// smaller squares not drawn on their own); after kMergeLevels merges, those
// still too few are `left_out`.
struct DisclosedSquares {
  std::vector<RecordSquare> squares;
  std::uint64_t left_out = 0;
};
// `verdict` -1: the records of every outcome together.
DisclosedSquares disclose(const Squares& sq, const std::uint32_t* bins, int verdict, std::uint64_t least);

// A count shown to a reader: the number, or "fewer than K" for 1 .. K-1.
std::string disclosed_count(std::uint64_t n, std::uint64_t least);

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
// The colour of a level of the cells' ramp: a perceptual ramp (viridis, light
// yellow for the least to dark violet for the most), its lightness rising
// steadily, so that it reads in grey and to colour-blind readers.
std::string cell_colour(int level);
inline constexpr const char* kUnshadedColour = "#e8e8e8";

}  // namespace explain
