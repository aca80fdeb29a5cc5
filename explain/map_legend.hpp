// The map's title band and legend. Every line is laid out from an estimate
// of its width that never falls short of the drawn text (each character
// taken as wide as DejaVu Sans's widest digits and capitals, bold wider
// still), and the page grows to hold the widest: no text is cut.
#pragma once

#include <string>
#include <string_view>

#include "explain/map_layers.hpp"
#include "explain/map_model.hpp"
#include "explain/tally.hpp"

namespace explain {

// An upper bound of the width in pixels of `text` (UTF-8) at `size` pixels.
double text_width(std::string_view text, double size, bool bold);

struct Extent {
  double right, bottom;  // pixels: the farthest the drawn text reaches
};

// The title band above the panels, from page pixel (left, 0).
Extent layer_title(std::string& s, const MapContent& m, const Tally& tally, double left);
// The legend's column from page pixel (left, top).
Extent layer_legend(std::string& s, const MapContent& m, const CellShades& shades, std::string_view column,
                    const Tally& tally, double left, double top);

}  // namespace explain
