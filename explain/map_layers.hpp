// The map's layers, each appended to the SVG text in drawing order, the
// later ones on top: background, cells, California's outline, frame,
// records (marks or density), domains, title, legend.
//
// Page units are the plane's kilometres with y negated (north up).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "explain/map_model.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"

namespace explain {

// One record with a place, as a mark.
struct Mark {
  double x, y;  // placed in the frame, km
  std::int64_t line;
  std::int32_t idnumber;
  std::int32_t ix, iy;
  std::int8_t domain;  // 0: no cell
  bool has_idnumber;
  bool on_edge;
  Verdict verdict;
};

// What the record layers and the legend draw from.
struct MapContent {
  Frame frame;
  Squares squares;
  bool density;                     // above the mark limit: squares instead of marks
  const Mark* marks;                // the first `placed` records, when not density
  const std::uint32_t* bins;        // per square, per verdict
  std::uint64_t placed;             // records with a place
  const std::uint64_t* placed_by;   // per verdict
  const std::uint64_t* on_edge_by;  // per verdict
  std::uint64_t beyond_poles;
};

// The drawing's box, with the title's band above the frame and the legend
// to its right.
struct ViewBox {
  double x, y, width, height;
};
ViewBox view_box(const Frame& f);

// `in_page`: for inclusion in an HTML page, without the XML declaration
// and the namespace, which the page's parser supplies.
void open_svg(std::string& s, const ViewBox& box, bool in_page);
void layer_background(std::string& s, const ViewBox& box);
void layer_cells(std::string& s, const CellShades& shades);
void layer_outline(std::string& s, const Frame& f);
void layer_frame(std::string& s, const Frame& f);
// Marks at one point are drawn side by side per outcome, with the count of
// records beside a mark that stands for more than one; each mark's <title>
// names its records.
void layer_marks(std::string& s, const MapContent& m);
// One layer per outcome, the most frequent first and the rarest on top: in
// each density square with records of the outcome a smaller square in its
// middle, larger for more records and nested inside those of the more
// frequent outcomes, so that every outcome shows and the cells show around
// them. Gives the fullest square's count.
std::uint32_t layer_density(std::string& s, const MapContent& m);
void layer_domains(std::string& s);
void layer_title(std::string& s, const Frame& f, const Tally& tally);
void layer_legend(std::string& s, const MapContent& m, const CellShades& shades, std::string_view column,
                  const Tally& tally, std::uint32_t most);
void close_svg(std::string& s);

}  // namespace explain
