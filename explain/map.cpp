#include "explain/map.hpp"

#include <algorithm>
#include <limits>

#include "explain/map_legend.hpp"

namespace explain {

Map::Map(std::uint64_t least, const Outline& outline)
    : least_(std::max<std::uint64_t>(least, 1)),
      outline_(outline),
      frame_(map_frame()),
      squares_(frame_),
      marks_(least_ == 1 ? new Mark[kMarkLimit] : nullptr),
      bins_(new std::uint32_t[squares_.count() * kVerdicts]()) {}

Map::~Map() = default;

void Map::add(const Explanation& e, std::int64_t line, bool has_point, double x_km, double y_km) {
  if (!has_point) return;
  const Placement p = place_in_frame(frame_, x_km, y_km);
  if (p == Placement::none) return;
  const int k = static_cast<int>(e.verdict);
  if (p == Placement::beyond) {
    ++beyond_by_[k];
    return;
  }
  if (marks_ && placed_ < kMarkLimit) {
    marks_[placed_] = {
        x_km,           y_km,     line, e.idnumber, e.ix, e.iy, static_cast<std::int8_t>(e.has_cell ? e.domain : 0),
        e.has_idnumber, e.verdict};
  }
  ++placed_;
  ++placed_by_[k];
  std::uint32_t& n = bins_[squares_.of(frame_, x_km, y_km) * kVerdicts + static_cast<std::size_t>(k)];
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

std::string Map::draw(const gridmean::MonthlyGridStore& store, int column, const Tally& tally, bool in_page) const {
  MapContent content{frame_,        squares_, least_,     marks_ && placed_ <= kMarkLimit,
                     marks_.get(),  placed_,  placed_by_, beyond_by_,
                     beyond_poles_, {},       {},         &outline_};
  for (int k = 0; k < kVerdicts; ++k) content.disclosed.push_back(disclose(squares_, bins_.get(), k, least_));
  content.all = disclose(squares_, bins_.get(), -1, least_);
  const CellShades shades = shade_cells(store, column);
  const std::vector<Panel> panels = map_panels();
  const std::string cells = cells_paths(shades);

  std::string body;
  body.reserve(4u << 20);
  double right = 0.0, bottom = 0.0;
  for (const Panel& p : panels) {
    layer_panel(body, p, panels, cells, content);
    right = std::max(right, p.left + p.width());
    bottom = std::max(bottom, p.top + p.height() + 24.0);
  }
  const Extent title = layer_title(body, content, tally, panels[0].left);
  const Panel& records = panels.back();
  const Extent legend = layer_legend(body, content, shades, store.hdr.trimmed(column + 2), tally, records.left,
                                     records.top + records.height() + 34.0);
  const Page page{std::max({right, title.right, legend.right}) + 16.0, std::max(bottom, legend.bottom + 12.0),
                  records.left};
  std::string s;
  s.reserve(body.size() + 1024);
  open_svg(s, page, in_page);
  layer_background(s, page);
  s += body;
  close_svg(s);
  return s;
}

}  // namespace explain
