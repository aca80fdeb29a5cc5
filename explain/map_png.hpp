// The map as PNG (--map FILE.png): the same SVG drawing, rendered by librsvg
// onto a cairo image surface at kPngScale device pixels per drawn pixel
// (about 300 dots per inch at the drawing's print width), written as PNG by
// cairo. librsvg is the renderer the tests already hold the SVG against, so
// the PNG and the SVG are one picture; no second drawing code exists. The
// library is loaded (dlopen) only when a PNG is asked for.
#pragma once

#include <string>

namespace explain {

inline constexpr double kPngScale = 2.5;

// The PNG bytes of the SVG text `svg_text`; false, with the reason, when
// librsvg or cairo fails (memory, a surface too large).
bool render_png(const std::string& svg_text, std::string& png, std::string& reason);

}  // namespace explain
