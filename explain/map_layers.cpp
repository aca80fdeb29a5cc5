/*
 * Writes the map as SVG text: the layer functions append to one string, so the order of calls is
 * the drawing order. A caller opens the root with open_svg, paints the background, adds the panels
 * and ends with close_svg; the text of cells_paths is made beforehand and repeated in each panel
 * with cells. Inside a panel's viewport lengths are kilometres with y negated, so pixel sizes pass
 * through km first; around it units are page pixels, reached through page_x and page_y. Its domain
 * number picks the content: 0 the overview, positive a single domain, negative the records'
 * squares.
 */
#include "explain/map_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "explain/california_outline.hpp"
#include "explain/map_graticule.hpp"
#include "explain/svg.hpp"
#include "gridmean/config.hpp"

namespace explain {

namespace {

using gridmean::kDomains;
using gridmean::kDomainTable;
using svg::put;
using svg::put_box;
using svg::put_num;
using svg::text_at;
using svg::thousands;

constexpr std::size_t kTitleRecords = 10;  // records a mark's hover text names

// The element id of `base` in panel `p`: the overview's bare, the others'
// with the domain's name.
std::string id_in(const Panel& p, std::string_view base) {
  // The panels share one SVG document, where ids must be unique, so panels other than the overview
  // add their name.
  std::string id(base);
  if (p.domain != 0) {
    id += '-';
    id += p.name;
  }
  return id;
}

// Pixels of the page as kilometres of the panel.
double km(const Panel& p, double pixels) { return pixels / p.scale; }

// Page pixels of a point of the plane.
double page_x(const Panel& p, double x) { return p.left + (x - p.frame.x0) * p.scale; }
double page_y(const Panel& p, double y) { return p.top + (p.frame.y1 - y) * p.scale; }

// Touching edges count as overlap. The box of an empty line keeps its starting extremes and fails
// the first test, as its x1 of -1e300 lies below f.x0.
bool overlaps(const Frame& f, double x0, double x1, double y0, double y1) {
  return x1 >= f.x0 && x0 <= f.x1 && y1 >= f.y0 && y0 <= f.y1;
}

// Each call starts with its own M, so several lines can follow one another in the same path data
// without being joined; an empty list adds nothing.
void polyline(std::string& d, const std::vector<PlanePoint>& points) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    d += k == 0 ? 'M' : 'L';
    put_num(d, points[k].x);
    d += ',';
    put_num(d, -points[k].y);
  }
}

void describe_mark(std::string& s, const Mark& m) {
  s += "line ";
  put(s, m.line);
  s += ", idnumber ";
  if (m.has_idnumber) {
    put(s, m.idnumber);
  } else {
    s += "not read";
  }
  s += ": ";
  s += verdict_name(m.verdict);
  if (m.domain != 0) {
    s += ", ";
    s += kDomainTable[m.domain].name;
    s += " cell ";
    put(s, m.ix);
    s += ',';
    put(s, m.iy);
  }
}

void outlines(std::string& s, const Panel& p, const MapContent& m) {
  s += "<path id=\"" + id_in(p, "california") + "\" fill=\"none\" stroke=\"#8a8a8a\" stroke-width=\"";
  put_num(s, km(p, 0.8));
  s += "\" stroke-linejoin=\"round\" d=\"";
  std::size_t i = 0;
  // The rings' points lie end to end in one array: i runs on across the rings while k restarts in
  // each, so the counts must not add up to more than the array holds. Coordinates are in tenths of
  // a kilometre: 1234 is drawn at 123.4.
  for (const int n : kCaliforniaRings) {
    for (int k = 0; k < n; ++k, ++i) {
      s += k == 0 ? 'M' : 'L';
      put_num(s, kCaliforniaPoints[i].x / 10.0);
      s += ',';
      put_num(s, -kCaliforniaPoints[i].y / 10.0);
    }
    s += 'z';
  }
  s += "\"><title>California: coast and borders (U.S. Census Bureau, public domain)</title></path>\n";
  if (m.outline == nullptr || m.outline->lines.empty()) return;
  std::string d;
  for (const std::vector<PlanePoint>& line : m.outline->lines) {
    // The box starts inside out, so that the first point sets all four sides. A box may meet the
    // frame where its line does not; the viewport then clips the line away.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const PlanePoint& q : line) {
      x0 = std::min(x0, q.x);
      x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y);
      y1 = std::max(y1, q.y);
    }
    if (overlaps(p.frame, x0, x1, y0, y1)) polyline(d, line);
  }
  if (d.empty()) return;
  s += "<path id=\"" + id_in(p, "user-outline") + "\" fill=\"none\" stroke=\"#202020\" stroke-width=\"";
  put_num(s, km(p, 0.7));
  s += "\" stroke-linejoin=\"round\" d=\"" + d + "\"/>\n";
}

void graticule_lines(std::string& s, const Panel& p, const Graticule& g) {
  s += "<path id=\"" + id_in(p, "graticule") +
       "\" fill=\"none\" stroke=\"#5a5a5a\" stroke-opacity=\"0.7\" stroke-width=\"";
  put_num(s, km(p, 0.5));
  s += "\" stroke-dasharray=\"";
  put_num(s, km(p, 2.0));
  s += ' ';
  put_num(s, km(p, 2.0));
  s += "\" d=\"";
  for (const GraticuleLine& line : g.lines) polyline(s, line.points);
  s += "\"/>\n";
}

// Sorts the marks within this panel's frame so that equal points, and within a point equal
// outcomes, are adjacent, then writes one circle per point and outcome. Circles are gathered per
// outcome because each outcome gets a g element of its own.
void marks_layer(std::string& s, const Panel& p, const MapContent& m) {
  // Marks shrink as they grow many.
  const double radius_px =
      std::clamp(2.6 * std::sqrt(1000.0 / static_cast<double>(std::max<std::uint64_t>(m.placed, 1))), 1.4, 2.6);
  // Up to 1,000 records the radius is 2.6 px, 2,000 give 2.6 * sqrt(0.5) = 1.84 px, and from about
  // 3,450 on it stays at 1.4 px.
  const double radius = km(p, radius_px);
  // Positions are compared in whole metres: 12.3401 and 12.3404 km both give 12340 and are one
  // point. Sorting and grouping must use the same key, or records of one point could be parted by
  // another's and drawn as separate marks.
  const auto key = [](double v) { return std::llround(v * 1000.0); };
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < m.placed; ++i) {
    const Mark& k = m.marks[i];
    if (place_in_frame(p.frame, k.x, k.y) == Placement::inside) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Mark &x = m.marks[a], &y = m.marks[b];
    if (key(x.x) != key(y.x)) return key(x.x) < key(y.x);
    if (key(x.y) != key(y.y)) return key(x.y) < key(y.y);
    return x.verdict < y.verdict;
  });
  std::array<std::string, kVerdicts> groups;
  std::string counts;
  for (std::size_t i = 0; i < order.size();) {
    const Mark& first = m.marks[order[i]];
    const auto same_point = [&](std::size_t j) {
      return key(m.marks[order[j]].x) == key(first.x) && key(m.marks[order[j]].y) == key(first.y);
    };
    int beside = 0;  // outcomes already drawn at this point
    std::size_t j = i;
    while (j < order.size() && same_point(j)) {
      const Mark& head = m.marks[order[j]];
      std::size_t end = j;
      while (end < order.size() && same_point(end) && m.marks[order[end]].verdict == head.verdict) ++end;
      const std::size_t n = end - j;
      // The first outcome sits on the true point and each further one 2.2 radii east of the last,
      // just over a circle's width: 5.72 px at a radius of 2.6 px.
      const double cx = head.x + beside * 2.2 * radius, cy = -head.y;
      std::string& g = groups[static_cast<std::size_t>(head.verdict)];
      g += "<circle cx=\"";
      put_num(g, cx);
      g += "\" cy=\"";
      put_num(g, cy);
      g += "\" r=\"";
      put_num(g, radius);
      g += '"';
      if (n > 1) {
        g += " data-records=\"";
        put(g, static_cast<long long>(n));
        g += '"';
      }
      g += "><title>";
      if (n > 1) g += thousands(n) + " records here: ";
      for (std::size_t k = j; k < end && k < j + kTitleRecords; ++k) {
        if (k > j) g += "; ";
        describe_mark(g, m.marks[order[k]]);
      }
      if (n > kTitleRecords) g += "; and " + thousands(n - kTitleRecords) + " more";
      g += "</title></circle>\n";
      // The numbers go to a string of their own, written after all the groups, so that later
      // circles do not cover them.
      if (n > 1) text_at(counts, cx + radius * 1.2, cy + radius * 0.6, km(p, 7.0), thousands(n));
      ++beside;
      j = end;
    }
    i = j;
  }
  s += "<g id=\"" + id_in(p, "marks") + "\" stroke=\"#1a1a1a\" stroke-width=\"";
  put_num(s, km(p, 0.4));
  s += "\">\n";
  // A verdict's number indexes groups above and kVerdictKinds here, so the two must keep the same
  // order, or marks take another outcome's name and colour.
  for (int k = 0; k < kVerdicts; ++k) {
    if (groups[static_cast<std::size_t>(k)].empty()) continue;
    s += "<g class=\"outcome\" id=\"";
    s += p.domain == 0 ? std::string(kVerdictKinds[k].name)
                       : std::string(p.name) + "-" + std::string(kVerdictKinds[k].name);
    s += "\" data-outcome=\"";
    s += kVerdictKinds[k].name;
    s += "\" fill=\"";
    s += kVerdictKinds[k].colour;
    s += "\">\n" + groups[static_cast<std::size_t>(k)] + "</g>\n";
  }
  s += "</g>\n";
  if (!counts.empty()) {
    s += "<g id=\"" + id_in(p, "mark-counts") + "\" fill=\"#111111\" font-weight=\"bold\">\n" + counts + "</g>\n";
  }
}

// The outline of the ground an outcome's squares cover: the edges between a
// covered square of kDensityKm and one not covered, joined along rows and
// columns. Gives the records and squares it bounds.
std::string coverage_outline(const MapContent& m, const DisclosedSquares& d, std::uint64_t& records,
                             std::uint64_t& least) {
  const std::size_t nx = static_cast<std::size_t>(m.squares.nx), ny = static_cast<std::size_t>(m.squares.ny);
  std::vector<char> covered(nx * ny, 0);
  records = 0;
  least = 0;
  for (const RecordSquare& q : d.squares) {
    records += q.records;
    least = least == 0 ? q.records : std::min(least, q.records);
    // A square of level L covers 2^L by 2^L base squares, and bx and by count in its own size:
    // level 2 at bx 3 fills columns 12 to 15. The loops stop at the grid's end, which a merged
    // square can reach past.
    const std::size_t n = std::size_t{1} << q.level;
    const std::size_t x0 = static_cast<std::size_t>(q.bx) * n, y0 = static_cast<std::size_t>(q.by) * n;
    for (std::size_t y = y0; y < std::min(y0 + n, ny); ++y) {
      for (std::size_t x = x0; x < std::min(x0 + n, nx); ++x) covered[y * nx + x] = 1;
    }
  }
  // For row or column 0 the edge tests pass j - 1 or i - 1, which wraps to the largest size_t; the
  // bounds test reads that as not covered, so the outline closes along the grid's border.
  const auto at = [&](std::size_t x, std::size_t y) {
    return x < nx && y < ny && covered[y * nx + x] != 0;  // beyond the grid: not covered
  };
  const double west = m.frame.x0, north = -m.frame.y1, side = kDensityKm;
  std::string d_text;
  // Rows of edges between row j-1 and row j.
  for (std::size_t j = 0; j <= ny; ++j) {
    for (std::size_t i = 0; i < nx;) {
      const auto edge = [&](std::size_t x) { return at(x, j - 1) != at(x, j); };
      if (!edge(i)) {
        ++i;
        continue;
      }
      // Adjacent edges join into one stroke, so that dashes run on instead of starting afresh at
      // each square. A lone covered square at column 2, row 5 gives strokes at j = 5 and 6 here,
      // and at i = 2 and 3 in the loop below.
      std::size_t end = i + 1;
      while (end < nx && edge(end)) ++end;
      d_text += 'M';
      put_num(d_text, west + static_cast<double>(i) * side);
      d_text += ',';
      put_num(d_text, north + static_cast<double>(j) * side);
      d_text += 'h';
      put_num(d_text, static_cast<double>(end - i) * side);
      i = end;
    }
  }
  for (std::size_t i = 0; i <= nx; ++i) {
    for (std::size_t j = 0; j < ny;) {
      const auto edge = [&](std::size_t y) { return at(i - 1, y) != at(i, y); };
      if (!edge(j)) {
        ++j;
        continue;
      }
      std::size_t end = j + 1;
      while (end < ny && edge(end)) ++end;
      d_text += 'M';
      put_num(d_text, west + static_cast<double>(i) * side);
      d_text += ',';
      put_num(d_text, north + static_cast<double>(j) * side);
      d_text += 'v';
      put_num(d_text, static_cast<double>(end - j) * side);
      j = end;
    }
  }
  return d_text;
}

// Per outcome, the outline of where its records are, over the cells; the
// most frequent first, the rarest on top.
void outlines_layer(std::string& s, const Panel& p, const MapContent& m) {
  std::array<int, kVerdicts> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return m.placed_by[a] > m.placed_by[b]; });
  s += "<g id=\"" + id_in(p, "record-outlines") + "\" fill=\"none\" stroke-linecap=\"square\">\n";
  for (const int k : order) {
    const DisclosedSquares& d = m.disclosed[static_cast<std::size_t>(k)];
    if (d.squares.empty()) continue;
    std::uint64_t records = 0, least = 0;
    const std::string path = coverage_outline(m, d, records, least);
    // A white line under the outline, so that it shows on any shade.
    s += "<path class=\"halo\" stroke=\"#ffffff\" stroke-opacity=\"0.9\" stroke-width=\"";
    put_num(s, km(p, 3.2));
    s += "\" d=\"" + path + "\"/>\n";
    s += "<path class=\"outcome\" data-outcome=\"";
    s += kVerdictKinds[k].name;
    s += "\" data-records=\"";
    put(s, static_cast<long long>(records));
    s += "\" data-squares=\"";
    put(s, static_cast<long long>(d.squares.size()));
    s += "\" data-least=\"";
    put(s, static_cast<long long>(least));
    s += "\" stroke=\"";
    s += kVerdictKinds[k].colour;
    s += "\" stroke-width=\"";
    put_num(s, km(p, 1.5));
    const std::vector<double> dash = outcome_dash(k);
    if (!dash.empty()) {
      s += "\" stroke-dasharray=\"";
      for (std::size_t i = 0; i < dash.size(); ++i) {
        if (i > 0) s += ' ';
        put_num(s, km(p, dash[i]));
      }
      // Overrides the group's square caps, which add half the stroke width at both ends of a dash:
      // at 1.5 px wide they would shrink a 2 px gap to 0.5 px.
      s += "\" stroke-linecap=\"butt";
    }
    s += "\" d=\"" + path + "\"/>\n";
  }
  s += "</g>\n";
}

// The records' panel: every record with a place, whatever its outcome, in
// squares filled by how many they hold, none of fewer than the least count.
void density_layer(std::string& s, const Panel& p, const MapContent& m) {
  static constexpr const char* kFill[] = {"#9ecae1", "#4292c6", "#08306b"};
  s += "<g id=\"density\" stroke=\"#ffffff\" stroke-width=\"";
  put_num(s, km(p, 0.3));
  s += "\">\n";
  // Larger squares first: a smaller one lies over the larger that holds it.
  std::vector<const RecordSquare*> order;
  for (const RecordSquare& q : m.all.squares) order.push_back(&q);
  std::stable_sort(order.begin(), order.end(),
                   [](const RecordSquare* a, const RecordSquare* b) { return a->level > b->level; });
  for (const RecordSquare* q : order) {
    const double side = q->side();
    // The fill steps at 10 and 100 times the least count: with a least of 5, 5 to 49 records take
    // the first, 50 to 499 the second, 500 or more the third. layer_legend holds its own copy of
    // colours and ranges, to be changed together with these.
    const int level = q->records >= 100 * m.least ? 2 : q->records >= 10 * m.least ? 1 : 0;
    s += "<rect";
    put_box(s, m.frame.x0 + q->bx * side, -m.frame.y1 + q->by * side, side, side);
    s += " fill=\"";
    s += kFill[level];
    s += "\" data-records=\"";
    put(s, static_cast<long long>(q->records));
    s += "\"/>\n";
  }
  s += "</g>\n";
}

// A domain's panel draws its own box alone; the overview and the records' panel draw them all. The
// rectangle starts at the north edge, y0 + ny, because y is negated.
void domain_boxes(std::string& s, const Panel& p) {
  s += "<g id=\"" + id_in(p, "domains") + "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"";
  put_num(s, km(p, 0.9));
  s += "\">\n";
  for (int d = 1; d <= kDomains; ++d) {
    if (p.domain > 0 && d != p.domain) continue;
    const gridmean::Domain& dom = kDomainTable[d];
    s += "<rect";
    put_box(s, dom.x0, -(static_cast<double>(dom.y0) + dom.ny), dom.nx, dom.ny);
    s += "/>\n";
  }
  s += "</g>\n";
}

// The largest 1, 2 or 5 times a power of ten within a quarter of the frame's width.
double scale_bar_km(const Frame& f) {
  const double most = (f.x1 - f.x0) / 4;
  double best = 1.0;
  // Powers of ten up to 10^15 km, far beyond any frame.
  double ten = 1.0;
  // The tries rise, so the last that fits is the largest. For a 500 km frame most is 125: 1, 2, 5,
  // 10, 20, 50 and 100 fit, 200 does not, and the bar is 100 km. Under 4 km of width nothing fits
  // and best stays 1.
  for (int power = 0; power <= 15 && ten <= most; ++power) {
    for (const double m : {1.0, 2.0, 5.0}) {
      if (m * ten <= most) best = m * ten;
    }
    ten *= 10;
  }
  return best;
}

void scale_bar(std::string& s, const Panel& p) {
  const double length = scale_bar_km(p.frame), px = length * p.scale;
  // The bar stands at the frame's lower left, its bottom at y. The white backing is 36 px longer
  // than the bar, room for the last label, which runs on to the right.
  const double x = p.left + 8, y = p.top + p.height() - 10;
  s += "<g id=\"" + id_in(p, "scale-bar") + "\" font-size=\"8\">\n<rect";
  put_box(s, x - 4, y - 16, px + 36, 22);
  s += " fill=\"#ffffff\" fill-opacity=\"0.85\"/>\n<rect";
  put_box(s, x, y - 4, px / 2, 4);
  s += " fill=\"#111111\"/>\n<rect";
  put_box(s, x + px / 2, y - 4, px / 2, 4);
  s += " fill=\"#ffffff\" stroke=\"#111111\" stroke-width=\"0.6\"/>\n<rect";
  put_box(s, x, y - 4, px, 4);
  s += " fill=\"none\" stroke=\"#111111\" stroke-width=\"0.6\"/>\n";
  text_at(s, x, y - 7, 8, "0", "text-anchor=\"middle\"");
  text_at(s, x + px / 2, y - 7, 8, svg::value_text(length / 2), "text-anchor=\"middle\"");
  text_at(s, x + px, y - 7, 8, svg::value_text(length) + " km", "text-anchor=\"start\" dx=\"-3\"");
  s += "</g>\n";
}

// The arrow is drawn about its own origin, then turned and moved, so it turns in place near the
// upper right corner. SVG's positive angles are clockwise on the page, as north_angle's are, so
// the value goes in unchanged.
void north_arrow(std::string& s, const Panel& p) {
  const double cx = p.left + p.width() - 22, cy = p.top + 30;
  s += "<g id=\"north-arrow\" transform=\"translate(";
  put_num(s, cx);
  s += ' ';
  put_num(s, cy);
  s += ") rotate(";
  put_num(s, north_angle(p.frame));
  s += ")\">\n<circle r=\"15\" fill=\"#ffffff\" fill-opacity=\"0.85\"/>\n"
       "<path d=\"M0,-12L5,6L0,2L-5,6z\" fill=\"#111111\"/>\n";
  text_at(s, 0, 13.5, 8, "N", "text-anchor=\"middle\" font-weight=\"bold\"");
  s += "</g>\n";
}

// Written outside the viewport, which would clip these labels. A parallel's text ends 3 px west of
// the frame and is lowered 3 px, so that its middle and not its baseline meets the line.
void graticule_labels(std::string& s, const Panel& p, const Graticule& g) {
  s += "<g class=\"graticule-labels\" fill=\"#333333\" font-size=\"8\">\n";
  for (const GraticuleLabel& l : g.labels) {
    if (l.parallel) {
      text_at(s, p.left - 3, page_y(p, l.at) + 3, 8, l.text, "text-anchor=\"end\"");
    } else {
      text_at(s, page_x(p, l.at), p.top + p.height() + 10, 8, l.text, "text-anchor=\"middle\"");
    }
  }
  s += "</g>\n";
}

}  // namespace

// The index is taken modulo the ten patterns, so outcome 10 would be solid again like outcome 0.
// Callers scale the lengths to their own units.
std::vector<double> outcome_dash(int k) {
  static const std::vector<double> kDashes[] = {
      {}, {6, 2.5}, {2, 2}, {7, 2, 2, 2}, {4, 4}, {1, 2.5}, {10, 3}, {7, 2, 2, 2, 2, 2}, {3, 1.5}, {12, 2, 2, 2},
  };
  return kDashes[static_cast<std::size_t>(k) % std::size(kDashes)];
}

// An svg element within an HTML page needs no XML declaration or namespace; a file of its own gets
// both. The viewBox repeats the width and height, so one unit is one pixel.
void open_svg(std::string& s, const Page& page, bool in_page) {
  s += in_page ? "<svg id=\"map-picture\" width=\""
               : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                 "version=\"1.1\" width=\"";
  put(s, std::lround(page.width));
  s += "\" height=\"";
  put(s, std::lround(page.height));
  s += "\" viewBox=\"0 0 ";
  put(s, std::lround(page.width));
  s += ' ';
  put(s, std::lround(page.height));
  s += "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  s += "<title>gridmean-explain: where the records land</title>\n";
  s += "<desc>Lambert conformal conic plane of the grids (standard parallels 30 and 60 N, origin 37 N 120.5 W); "
       "an overview of the three domains and a panel per domain, each in kilometres of the plane "
       "(drawn y = -y km).</desc>\n";
}

void layer_background(std::string& s, const Page& page) {
  s += "<rect id=\"background\"";
  put_box(s, 0, 0, page.width, page.height);
  s += " fill=\"#ffffff\"/>\n";
}

// Joins neighbouring cells of equal level in a row into one rectangle, and a level's rectangles
// from all domains into one path, which keeps the text short though several panels repeat it.
std::string cells_paths(const CellShades& c) {
  std::array<std::string, kCellLevels + 1> paths;  // the last: unshaded
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    const long long x0 = std::lround(dom.x0), y0 = std::lround(dom.y0);
    // A negative result of cell_level is moved to slot kCellLevels, the extra path for unshaded
    // cells. A NaN mean is passed over by the loops and draws nothing.
    const auto level_at = [&](int ix, int iy) {
      const int level = cell_level(c, c.mean[cell_index(d, ix, iy)]);
      return level < 0 ? kCellLevels : level;
    };
    for (int iy = 1; iy <= dom.ny; ++iy) {
      int ix = 1;
      while (ix <= dom.nx) {
        if (std::isnan(c.mean[cell_index(d, ix, iy)])) {
          ++ix;
          continue;
        }
        const int level = level_at(ix, iy);
        int end = ix + 1;
        while (end <= dom.nx && !std::isnan(c.mean[cell_index(d, end, iy)]) && level_at(end, iy) == level) ++end;
        std::string& p = paths[static_cast<std::size_t>(level)];
        // Cells count from 1, and row iy has its north edge at y0 + iy. With x0 = 10 and y0 = 20,
        // cells 3 to 5 of row 2 give M12,-22h3v1h-3z.
        p += 'M';
        put(p, x0 + ix - 1);
        p += ',';
        put(p, -(y0 + iy));
        p += 'h';
        put(p, end - ix);
        p += "v1h";
        put(p, -(end - ix));
        p += 'z';
        ix = end;
      }
    }
  }
  std::string s;
  for (int level = 0; level <= kCellLevels; ++level) {
    const std::string& p = paths[static_cast<std::size_t>(level)];
    if (p.empty()) continue;
    if (level == kCellLevels) {
      s += "<path class=\"unshaded\" fill=\"";
      s += kUnshadedColour;
    } else {
      s += "<path fill=\"" + cell_colour(level);
    }
    s += "\" d=\"" + p + "\"/>\n";
  }
  return s;
}

// The nested svg takes the panel's box in pixels and its frame in kilometres as viewBox, which
// sets the units up to its closing tag; what follows that tag is in page pixels again. The other
// panels in all are read for the overview alone, to name the domains.
void layer_panel(std::string& s, const Panel& p, const std::vector<Panel>& all, const std::string& cells,
                 const MapContent& m) {
  const Frame& f = p.frame;
  const Graticule g = graticule(f);
  s += "<svg class=\"panel\" id=\"panel-";
  s += p.name;
  s += "\"";
  put_box(s, p.left, p.top, p.width(), p.height());
  s += " viewBox=\"";
  put_num(s, f.x0);
  s += ' ';
  put_num(s, -f.y1);
  s += ' ';
  put_num(s, f.x1 - f.x0);
  s += ' ';
  put_num(s, f.y1 - f.y0);
  s += "\">\n<rect";
  put_box(s, f.x0, -f.y1, f.x1 - f.x0, f.y1 - f.y0);
  s += " fill=\"#ffffff\"/>\n";
  if (p.domain >= 0) {
    s += "<g id=\"" + id_in(p, "cells") + "\" shape-rendering=\"crispEdges\">\n" + cells + "</g>\n";
  } else {
    density_layer(s, p, m);
  }
  outlines(s, p, m);
  graticule_lines(s, p, g);
  // The records' panel has its squares under the lines; the others their
  // marks or outlines over the cells.
  if (p.domain >= 0 && m.marked) marks_layer(s, p, m);
  if (p.domain >= 0 && !m.marked) outlines_layer(s, p, m);
  domain_boxes(s, p);
  s += "</svg>\n";

  // Around the panel, in pixels.
  s += "<rect class=\"panel-frame\"";
  put_box(s, p.left, p.top, p.width(), p.height());
  s += " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.8\"/>\n";
  std::string title;
  if (p.domain == 0) {
    title = "Overview: the three domains";
  } else if (p.domain < 0) {
    title = "Records with a place, all outcomes";
  } else {
    const gridmean::Domain& dom = kDomainTable[p.domain];
    title =
        std::string(dom.name) + ": " + std::to_string(dom.nx) + " \u00d7 " + std::to_string(dom.ny) + " cells of 1 km";
  }
  text_at(s, p.left, p.top - 5, 10, title, "font-weight=\"bold\" class=\"panel-title\"");
  graticule_labels(s, p, g);
  scale_bar(s, p);
  if (p.domain == 0) {
    north_arrow(s, p);
    // The domains' names, beside their boxes: the panels that show them.
    s += "<g id=\"domain-names\" fill=\"#111111\" font-weight=\"bold\" font-size=\"10\">\n";
    // Panels without a single domain are passed over. A name starts 3 px east of its box's upper
    // right corner, outside the viewport, so the frame does not cut it off.
    for (const Panel& q : all) {
      if (q.domain <= 0) continue;
      const gridmean::Domain& dom = kDomainTable[q.domain];
      const double x = page_x(p, static_cast<double>(dom.x0) + dom.nx) + 3,
                   y = page_y(p, static_cast<double>(dom.y0) + dom.ny) + 9;
      text_at(s, x, y, 10, std::string(dom.name));
    }
    s += "</g>\n";
  }
}

// Ends the root element of open_svg; layer_panel closes its own.
void close_svg(std::string& s) { s += "</svg>\n"; }

}  // namespace explain
