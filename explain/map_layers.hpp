// The map's layers. The page is in pixels; each panel is a nested SVG
// viewport whose inner units are the plane's kilometres with y negated
// (north up), so that everything drawn in it is clipped to its frame. In a
// panel, in drawing order: cells, California's outline, the user's outline,
// graticule, records (marks or squares), domains. Around it, in pixels: its
// frame and title, the graticule's labels, a scale bar, and on the overview
// a north arrow and the boxes of the other panels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "explain/map_model.hpp"
#include "explain/map_outline.hpp"
#include "explain/verdict.hpp"

namespace explain {

// One record with a place, as a mark (disclosure control off).
struct Mark {
  double x, y;  // km
  std::int64_t line;
  std::int32_t idnumber;
  std::int32_t ix, iy;
  std::int8_t domain;  // 0: no cell
  bool has_idnumber;
  Verdict verdict;
};

// What the record layers and the legend draw from.
struct MapContent {
  Frame frame;  // the overview's
  Squares squares;
  std::uint64_t least;             // the disclosure rule's least count; 1: off
  bool marked;                     // a mark per record (off, and few records)
  const Mark* marks;               // the `placed` records, when marked
  std::uint64_t placed;            // records drawn
  const std::uint64_t* placed_by;  // per verdict, records in the overview's frame
  const std::uint64_t* beyond_by;  // per verdict, records beyond it
  std::uint64_t beyond_poles;
  std::vector<DisclosedSquares> disclosed;  // per verdict
  DisclosedSquares all;                     // of every outcome together
  const Outline* outline;
};

// The page's size in pixels, the legend's column starting at `legend_left`.
struct Page {
  double width, height;
  double legend_left;
};

// The dash pattern (pixels, on and off) of outcome k's outlines, so that the
// outcomes differ in grey and to colour-blind readers as well: empty
// (a solid line) for located records.
std::vector<double> outcome_dash(int k);

void open_svg(std::string& s, const Page& page, bool in_page);
void layer_background(std::string& s, const Page& page);
// One panel and what surrounds it.
void layer_panel(std::string& s, const Panel& p, const std::vector<Panel>& all, const std::string& cells,
                 const MapContent& m);
void close_svg(std::string& s);

// The cells' paths (kilometres), shared by every panel.
std::string cells_paths(const CellShades& c);

}  // namespace explain
