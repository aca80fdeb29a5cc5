/*
 * Collects the records that have a place and turns them into one SVG text. add stores each as a
 * mark while there is room and also counts it in a square, so draw can choose marks or density
 * afterwards, without a second pass over the records.
 */
#include "explain/map.hpp"

#include <limits>

namespace explain {

// squares_ must be set up before bins_, whose size depends on it; the trailing () starts the
// counts at 0.
Map::Map()
    : frame_(map_frame()),
      squares_(frame_),
      marks_(new Mark[kMarkLimit]),
      bins_(new std::uint32_t[squares_.count() * kVerdicts]()) {}

Map::~Map() = default;

void Map::add(const Explanation& e, std::int64_t line, bool has_point, double x_km, double y_km) {
  if (!has_point) return;
  double px = 0.0, py = 0.0;
  const Placement p = place_in_frame(frame_, x_km, y_km, px, py);
  if (p == Placement::none) return;
  const int k = static_cast<int>(e.verdict);
  if (placed_ < kMarkLimit) {
    marks_[placed_] = {px,
                       py,
                       line,
                       e.idnumber,
                       e.ix,
                       e.iy,
                       static_cast<std::int8_t>(e.has_cell ? e.domain : 0),
                       e.has_idnumber,
                       p == Placement::on_edge,
                       e.verdict};
  }
  ++placed_;
  ++placed_by_[k];
  if (p == Placement::on_edge) ++on_edge_by_[k];
  // Counted even while marks are still kept, because a density map must include the earliest
  // records too. A full counter stays at its maximum instead of wrapping to 0.
  std::uint32_t& n = bins_[squares_.of(frame_, px, py) * kVerdicts + static_cast<std::size_t>(k)];
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

std::string Map::draw(const gridmean::MonthlyGridStore& store, int column, const Tally& tally, bool in_page) const {
  const MapContent content{frame_,  squares_,   placed_ > kMarkLimit, marks_.get(), bins_.get(),
                           placed_, placed_by_, on_edge_by_,          beyond_poles_};
  const CellShades shades = shade_cells(store, column);
  const ViewBox box = view_box(frame_);
  std::string s;
  s.reserve(content.density ? (1u << 20) : (2u << 20));
  // SVG paints in document order, so the order of these calls decides what covers what.
  open_svg(s, box, in_page);
  layer_background(s, box);
  layer_cells(s, shades);
  layer_outline(s, frame_);
  layer_frame(s, frame_);
  const std::uint32_t most = content.density ? layer_density(s, content) : 0;
  if (!content.density) layer_marks(s, content);
  layer_domains(s);
  layer_title(s, frame_, tally);
  layer_legend(s, content, shades, store.hdr.trimmed(column + 2), tally, most);
  close_svg(s);
  return s;
}

}  // namespace explain
