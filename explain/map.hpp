// The map: a picture, in the Lambert plane of the grids, of the domains'
// cells shaded by one value column and of every record that has a place,
// coloured by its verdict. It is written at the end of the run as one
// self-contained SVG file (no scripts, no external references).
//
// Drawn units are kilometres of the Lambert plane; north is up (the drawing's
// y is minus the plane's y). The frame is the three domains' extent with a
// margin; a record that lies beyond it is drawn on the frame's edge, where
// the line from the frame's centre towards it leaves the frame.
//
// Up to kMarkLimit records get a mark each, in input order within the group
// of their verdict. Above that the records are shown as a density: squares
// of kDensityKm kilometres shaded by their count and coloured by their most
// frequent verdict. The memory for either is taken when the map is made, so
// adding a record allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/store.hpp"

namespace explain {

inline constexpr std::size_t kMarkLimit = 20000;
inline constexpr int kDensityKm = 4;

// The frame in the plane (km), and where a record's point is drawn.
struct Frame {
  double x0, x1, y0, y1;
};
Frame map_frame();

enum class Placement { inside, on_edge, none };

// Where the point (x, y) of the plane is drawn: itself when it lies in the
// frame, the frame's edge in its direction when beyond it (infinite
// coordinates give a direction), nowhere when a coordinate is not a number.
Placement place_in_frame(const Frame& f, double x, double y, double& px, double& py);

class Map {
 public:
  Map();
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // One record; `has_point` false for a record without a place.
  void add(Verdict v, bool has_point, double x_km, double y_km);
  // A record read with a latitude beyond -90..90, which the projection
  // cannot place: most often latitude and longitude swapped.
  void note_latitude_beyond_poles() { ++beyond_poles_; }

  // The SVG text. `column` is the value column (1..nvalues) shading the cells.
  std::string draw(const gridmean::MonthlyGridStore& store, int column, const Tally& tally) const;

 private:
  struct Mark {
    double x, y;
    Verdict verdict;
    bool on_edge;
  };
  Frame frame_;
  int bins_x_, bins_y_;
  std::unique_ptr<Mark[]> marks_;
  std::unique_ptr<std::uint32_t[]> bins_;  // per square, per verdict
  std::uint64_t placed_ = 0;               // records drawn, marks or squares
  std::uint64_t placed_by_[kVerdicts] = {};
  std::uint64_t on_edge_by_[kVerdicts] = {};
  std::uint64_t beyond_poles_ = 0;
};

}  // namespace explain
