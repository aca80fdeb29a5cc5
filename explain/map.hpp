// The map: in the Lambert plane of the grids, an overview of the three
// domains and a panel per domain at a larger scale, the cells shaded by one
// value column, California's outline and the user's (--outline), a
// latitude/longitude graticule, scale bars and a north arrow, and the
// records over the cells, coloured by their verdict. It is written at the
// end of the run as one self-contained SVG file (no scripts, no external
// references), or rendered from it as PNG (map_png.hpp).
//
// Disclosure control is on unless the least count is 1: the records are
// then drawn as outlined squares, none standing for fewer records than the
// least count (map_model.hpp, disclose). With it off, up to kMarkLimit
// records get a mark each (with a hover text naming them), more are drawn
// as squares. The memory for either is taken when the map is made, so that
// adding a record allocates nothing. The model is in map_model.hpp, the
// layers in map_layers.hpp, the legend in map_legend.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explain/map_layers.hpp"
#include "explain/map_model.hpp"
#include "explain/map_outline.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/store.hpp"

namespace explain {

class Map {
 public:
  // `least`: no drawn element stands for fewer records (at least 1);
  // `outline`: the user's outline layer, or an empty one; it must outlive the map.
  Map(std::uint64_t least, const Outline& outline);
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
  std::uint64_t least_;
  const Outline& outline_;
  Frame frame_;
  Squares squares_;
  std::unique_ptr<Mark[]> marks_;          // when disclosure control is off
  std::unique_ptr<std::uint32_t[]> bins_;  // per square, per verdict
  std::uint64_t placed_ = 0;               // records in the overview's frame
  std::uint64_t placed_by_[kVerdicts] = {};
  std::uint64_t beyond_by_[kVerdicts] = {};
  std::uint64_t beyond_poles_ = 0;
};

}  // namespace explain
