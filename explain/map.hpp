// The map: a picture, in the Lambert plane of the grids, of the domains'
// cells shaded by one value column, California's outline, and every record
// that has a place, coloured by its verdict. It is written at the end of the
// run as one self-contained SVG file (no scripts, no external references).
//
// Up to kMarkLimit records get a mark each (with a hover text naming them);
// above that the records are shown as a density, one layer of squares per
// verdict. The memory for either is taken when the map is made, so adding
// a record allocates nothing. The model is in map_model.hpp, the layers in
// map_layers.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explain/map_layers.hpp"
#include "explain/map_model.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/store.hpp"

namespace explain {

class Map {
 public:
  Map();
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // One record of input line `line`; `has_point` false for a record
  // without a place.
  void add(const Explanation& e, std::int64_t line, bool has_point, double x_km, double y_km);
  // A record read with a latitude beyond -90..90, which the projection
  // cannot place: most often latitude and longitude swapped.
  void note_latitude_beyond_poles() { ++beyond_poles_; }

  // The SVG text. `column` is the value column (1..nvalues) shading the
  // cells; `in_page`: for inclusion in an HTML page.
  std::string draw(const gridmean::MonthlyGridStore& store, int column, const Tally& tally, bool in_page = false) const;

 private:
  Frame frame_;
  Squares squares_;
  std::unique_ptr<Mark[]> marks_;
  std::unique_ptr<std::uint32_t[]> bins_;  // per square, per verdict
  std::uint64_t placed_ = 0;               // records drawn, marks or squares
  std::uint64_t placed_by_[kVerdicts] = {};
  std::uint64_t on_edge_by_[kVerdicts] = {};
  std::uint64_t beyond_poles_ = 0;
};

}  // namespace explain
