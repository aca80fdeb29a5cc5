#include "explain/map_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "explain/california_outline.hpp"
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

constexpr double kPixelsPerKm = 1.6;
constexpr double kLegendKm = 250.0;  // the legend's column, right of the frame
constexpr double kTitleKm = 48.0;    // the title's band, above the frame
constexpr int kDensityLevels = 5;
// The side of a density mark, as a share of its square: at most kDensitySide
// (the rest of the square is left for the cells), times 0.6 .. 1.0 from the
// least level of records to the greatest, times kDensityNesting for each
// more frequent outcome drawn below, so that a rarer outcome's mark always
// lies inside a more frequent one's and leaves a ring of it; at least
// kDensitySideLeast.
constexpr double kDensitySide = 0.7, kDensityNesting = 0.55, kDensitySideLeast = 0.08;
constexpr std::size_t kTitleRecords = 10;  // records a mark's hover text names

struct Cursor {
  double x;
  double y;
};

// One record in a mark's hover text.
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
  if (m.on_edge) s += ", beyond the frame";
}

void legend_scale(std::string& s, Cursor& at, const CellShades& c, std::string_view column) {
  text_at(s, at.x, at.y, 10.0, "Cells: mean of " + svg::xml_text(column), "font-weight=\"bold\"");
  at.y += 11.0;
  text_at(s, at.x, at.y, 7.5, "over the months whose file gives the cell a value");
  at.y += 6.0;
  if (!c.listed || !c.finite) {
    at.y += 6.0;
    text_at(s, at.x, at.y, 8.0,
            c.listed ? "no finite values: cells unshaded" : "no monthly file lists a cell of the domains",
            "id=\"no-values\"");
    at.y += 16.0;
    return;
  }
  const double width = 200.0, height = 12.0, step = width / kCellLevels;
  s += "<g id=\"scale\" shape-rendering=\"crispEdges\">\n";
  for (int level = 0; level < kCellLevels; ++level) {
    s += "<rect";
    put_box(s, at.x + step * level, at.y, step + 0.05, height);
    s += " fill=\"" + cell_colour(level) + "\"/>\n";
  }
  s += "</g>\n<rect";
  put_box(s, at.x, at.y, width, height);
  s += " fill=\"none\" stroke=\"#333333\" stroke-width=\"0.4\"/>\n";
  at.y += height + 9.0;
  text_at(s, at.x, at.y, 8.0, svg::value_text(c.lo));
  text_at(s, at.x + width / 2, at.y, 8.0, svg::value_text((c.lo + c.hi) / 2), "text-anchor=\"middle\"");
  text_at(s, at.x + width, at.y, 8.0, svg::value_text(c.hi), "text-anchor=\"end\"");
  at.y += 16.0;
}

}  // namespace

ViewBox view_box(const Frame& f) {
  const double x = f.x0 - 10.0, y = -f.y1 - kTitleKm;
  return {x, y, (f.x1 + kLegendKm) - x, (-f.y0 + 10.0) - y};
}

void open_svg(std::string& s, const ViewBox& box, bool in_page) {
  s += in_page ? "<svg id=\"map-picture\" width=\""
               : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                 "version=\"1.1\" width=\"";
  put(s, std::lround(box.width * kPixelsPerKm));
  s += "\" height=\"";
  put(s, std::lround(box.height * kPixelsPerKm));
  s += "\" viewBox=\"";
  const char* gap = "";
  for (const double v : {box.x, box.y, box.width, box.height}) {
    s += gap;
    put_num(s, v);
    gap = " ";
  }
  s += "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  s += "<title>gridmean-explain: where the records land</title>\n";
  s += "<desc>Lambert conformal conic plane of the grids (standard parallels 30 and 60 N, origin 37 N 120.5 W); "
       "drawn units are kilometres, north is up (drawn y = -y km).</desc>\n";
}

void layer_background(std::string& s, const ViewBox& box) {
  s += "<rect id=\"background\"";
  put_box(s, box.x, box.y, box.width, box.height);
  s += " fill=\"#ffffff\"/>\n";
}

// One path per level; each row of a domain gives runs of cells of one level.
void layer_cells(std::string& s, const CellShades& c) {
  std::array<std::string, kCellLevels + 1> paths;  // the last: unshaded
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    const long long x0 = std::lround(dom.x0), y0 = std::lround(dom.y0);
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
  s += "<g id=\"cells\" shape-rendering=\"crispEdges\">\n";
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
  s += "</g>\n";
}

void layer_outline(std::string& s, const Frame& f) {
  // A nested viewport the size of the frame clips the outline to it.
  s += "<svg id=\"outline\"";
  put_box(s, f.x0, -f.y1, f.x1 - f.x0, f.y1 - f.y0);
  s += " viewBox=\"";
  put_num(s, f.x0);
  s += ' ';
  put_num(s, -f.y1);
  s += ' ';
  put_num(s, f.x1 - f.x0);
  s += ' ';
  put_num(s, f.y1 - f.y0);
  s += "\">\n<path id=\"california\" fill=\"none\" stroke=\"#9a9a9a\" stroke-width=\"0.7\" stroke-linejoin=\"round\" "
       "d=\"";
  std::size_t i = 0;
  for (const int n : kCaliforniaRings) {
    for (int k = 0; k < n; ++k, ++i) {
      s += k == 0 ? 'M' : 'L';
      put_num(s, kCaliforniaPoints[i].x / 10.0);
      s += ',';
      put_num(s, -kCaliforniaPoints[i].y / 10.0);
    }
    s += 'z';
  }
  s += "\"><title>California: coast and borders (U.S. Census Bureau, public domain)</title></path>\n</svg>\n";
}

void layer_frame(std::string& s, const Frame& f) {
  // Marks on its edge stand for points beyond it.
  s += "<rect id=\"frame\"";
  put_box(s, f.x0, -f.y1, f.x1 - f.x0, f.y1 - f.y0);
  s += " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.8\"/>\n";
}

void layer_marks(std::string& s, const MapContent& m) {
  // Marks shrink as they grow many: 2 km across up to 1000 of them, 1 km
  // from 4000 on.
  const double radius =
      std::clamp(2.0 * std::sqrt(1000.0 / static_cast<double>(std::max<std::uint64_t>(m.placed, 1))), 1.0, 2.0);
  // Records in order of their drawn point (as written, to the metre), then
  // of verdict, then of input.
  const auto key = [](double v) { return std::llround(v * 1000.0); };
  std::vector<std::uint32_t> order(m.placed);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Mark &p = m.marks[a], &q = m.marks[b];
    if (key(p.x) != key(q.x)) return key(p.x) < key(q.x);
    if (key(p.y) != key(q.y)) return key(p.y) < key(q.y);
    return p.verdict < q.verdict;
  });
  // Per verdict, its marks' elements; the located ones are drawn first so
  // that the others lie on top.
  std::array<std::string, kVerdicts> groups;
  std::string counts;
  for (std::size_t i = 0; i < order.size();) {
    const Mark& first = m.marks[order[i]];
    int beside = 0;  // outcomes already drawn at this point
    std::size_t j = i;
    while (j < order.size() && key(m.marks[order[j]].x) == key(first.x) && key(m.marks[order[j]].y) == key(first.y)) {
      const Mark& head = m.marks[order[j]];
      std::size_t end = j;
      while (end < order.size() && key(m.marks[order[end]].x) == key(first.x) &&
             key(m.marks[order[end]].y) == key(first.y) && m.marks[order[end]].verdict == head.verdict) {
        ++end;
      }
      const std::size_t n = end - j;
      const double r = head.on_edge ? 3.5 : radius;
      const double cx = head.x + beside * 2.2 * r, cy = -head.y;
      std::string& g = groups[static_cast<std::size_t>(head.verdict)];
      g += head.on_edge ? "<circle class=\"edge\" cx=\"" : "<circle cx=\"";
      put_num(g, cx);
      g += "\" cy=\"";
      put_num(g, cy);
      g += "\" r=\"";
      put_num(g, r);
      g += '"';
      if (head.on_edge) g += " stroke-width=\"0.8\"";
      if (n > 1) {
        g += " data-records=\"";
        put(g, static_cast<long long>(n));
        g += '"';
      }
      g += "><title>";
      if (n > 1) {
        g += thousands(n) + " records here: ";
      }
      for (std::size_t k = j; k < end && k < j + kTitleRecords; ++k) {
        if (k > j) g += "; ";
        describe_mark(g, m.marks[order[k]]);
      }
      if (n > kTitleRecords) g += "; and " + thousands(n - kTitleRecords) + " more";
      g += "</title></circle>\n";
      if (n > 1) {
        text_at(counts, cx + r + 0.4, cy + r * 0.6, std::max(2.0 * r, 3.0), thousands(n));
      }
      ++beside;
      j = end;
    }
    i = j;
  }
  s += "<g id=\"marks\" stroke=\"#1a1a1a\" stroke-width=\"";
  put_num(s, radius * 0.15);
  s += "\">\n";
  for (int k = 0; k < kVerdicts; ++k) {
    if (groups[static_cast<std::size_t>(k)].empty()) continue;
    s += "<g class=\"outcome\" id=\"";
    s += kVerdictKinds[k].name;
    s += "\" fill=\"";
    s += kVerdictKinds[k].colour;
    s += "\">\n";
    s += groups[static_cast<std::size_t>(k)];
    s += "</g>\n";
  }
  s += "</g>\n";
  if (!counts.empty()) s += "<g id=\"mark-counts\" fill=\"#111111\" font-weight=\"bold\">\n" + counts + "</g>\n";
}

std::uint32_t layer_density(std::string& s, const MapContent& m) {
  const std::size_t squares = m.squares.count();
  std::uint32_t most = 0;
  for (std::size_t b = 0; b < squares * kVerdicts; ++b) most = std::max(most, m.bins[b]);
  // The most frequent outcome first, the rarest last, on top.
  std::array<int, kVerdicts> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return m.placed_by[a] > m.placed_by[b]; });
  s += "<g id=\"density\">\n";
  double nesting = 1.0;
  for (const int k : order) {
    if (m.placed_by[k] == 0) continue;
    // Per square a smaller square in its middle, its side growing on a
    // logarithmic scale from 1 record to the fullest square's count.
    std::array<std::string, kDensityLevels> paths;
    for (std::size_t b = 0; b < squares; ++b) {
      const std::uint32_t n = m.bins[b * kVerdicts + static_cast<std::size_t>(k)];
      if (n == 0) continue;
      int shade = kDensityLevels - 1;
      if (most > 1) {
        shade = std::clamp(
            static_cast<int>(std::log(static_cast<double>(n)) / std::log(static_cast<double>(most)) * kDensityLevels),
            0, kDensityLevels - 1);
      }
      const double side = kDensityKm * std::max(kDensitySide * (0.6 + 0.1 * shade) * nesting, kDensitySideLeast);
      const double inset = (kDensityKm - side) / 2;
      std::string& p = paths[static_cast<std::size_t>(shade)];
      p += 'M';
      put_num(p, m.squares.west(m.frame, b) + inset);
      p += ',';
      put_num(p, -m.squares.north(m.frame, b) + inset);
      p += 'h';
      put_num(p, side);
      p += 'v';
      put_num(p, side);
      p += 'h';
      put_num(p, -side);
      p += 'z';
    }
    s += "<g class=\"outcome\" id=\"density-";
    s += kVerdictKinds[k].name;
    s += "\" fill=\"";
    s += kVerdictKinds[k].colour;
    s += "\" fill-opacity=\"0.85\">\n";
    for (int shade = 0; shade < kDensityLevels; ++shade) {
      const std::string& p = paths[static_cast<std::size_t>(shade)];
      if (p.empty()) continue;
      s += "<path d=\"" + p + "\"/>\n";
    }
    s += "</g>\n";
    nesting *= kDensityNesting;
  }
  s += "</g>\n";
  return most;
}

void layer_domains(std::string& s) {
  s += "<g id=\"domains\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.6\">\n";
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    s += "<rect";
    put_box(s, dom.x0, -(static_cast<double>(dom.y0) + dom.ny), dom.nx, dom.ny);
    s += "/>\n";
  }
  s += "</g>\n<g id=\"domain-names\" fill=\"#222222\" font-weight=\"bold\">\n";
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    // SAC sits on SFBA's north-east corner: its name goes inside its box,
    // the others above theirs.
    const double top = -(static_cast<double>(dom.y0) + dom.ny);
    text_at(s, static_cast<double>(dom.x0) + 2.0, d == 2 ? top + 12.0 : top - 3.0, 11.0, std::string(dom.name));
  }
  s += "</g>\n";
}

void layer_title(std::string& s, const Frame& f, const Tally& tally) {
  // The run's numbers in three groups; the legend counts each outcome.
  std::uint64_t records = 0, no_row = 0, stops = 0;
  for (const VerdictKind& k : kVerdictKinds) {
    const std::uint64_t n = tally.count(k.verdict);
    records += n;
    if (k.verdict == Verdict::located) continue;
    (k.stops ? stops : no_row) += n;
  }
  std::string title = thousands(records) + " records: " + thousands(tally.count(Verdict::located)) + " located";
  if (no_row != 0) title += ", " + thousands(no_row) + " without a row";
  if (stops != 0) title += ", " + thousands(stops) + " would stop gridmean";
  s += "<g id=\"title\" fill=\"#111111\">\n";
  text_at(s, f.x0, -f.y1 - 26.0, 12.0, title, "font-weight=\"bold\"");
  text_at(s, f.x0, -f.y1 - 10.0, 8.0,
          "gridmean-explain: Lambert conformal conic plane of the grids, km, north up; frame: the three domains "
          "with a " +
              std::to_string(static_cast<int>(kMarginKm)) + "-km margin; grey line: California");
  s += "</g>\n";
}

void layer_legend(std::string& s, const MapContent& m, const CellShades& shades, std::string_view column,
                  const Tally& tally, std::uint32_t most) {
  const Frame& f = m.frame;
  s += "<g id=\"legend\" fill=\"#111111\">\n";
  Cursor at{f.x1 + 15.0, -f.y1 + 8.0};
  legend_scale(s, at, shades, column);
  s += "</g>\n<g id=\"outcomes\" fill=\"#111111\">\n";
  text_at(s, at.x, at.y, 10.0,
          m.density ? std::string("Records: density") : "Records: " + thousands(m.placed) + " with a place",
          "font-weight=\"bold\"");
  at.y += 11.0;
  const auto note = [&](const std::string& text) {
    text_at(s, at.x, at.y, 7.5, text);
    at.y += 9.0;
  };
  if (m.density) {
    note("more than " + thousands(kMarkLimit) + " records with a place: squares of " + std::to_string(kDensityKm) +
         " km,");
    note("in each a square per outcome, larger for more records");
    note("(1 to " + thousands(most) + "), the rarer inside the more frequent,");
    note("the cells showing around them");
  } else {
    note("a mark per outcome and point, coloured by outcome;");
    note("a number beside it: records at that point");
  }
  note("by grid cell: at the cell's centre");
  at.y += 3.0;
  std::uint64_t edge = 0, unplaced = 0;
  for (int k = 0; k < kVerdicts; ++k) {
    const Verdict v = kVerdictKinds[k].verdict;
    edge += m.on_edge_by[k];
    unplaced += tally.count(v) - m.placed_by[k];
    if (tally.count(v) == 0) continue;
    s += "<circle cx=\"";
    put_num(s, at.x + 3.0);
    s += "\" cy=\"";
    put_num(s, at.y - 3.0);
    s += "\" r=\"3\" stroke=\"#1a1a1a\" stroke-width=\"0.4\" fill=\"";
    s += kVerdictKinds[k].colour;
    s += "\"/>\n";
    std::string line = std::string(kVerdictKinds[k].name) + ": " + thousands(m.placed_by[k]);
    if (m.placed_by[k] != tally.count(v)) line += " of " + thousands(tally.count(v));
    if (m.on_edge_by[k] != 0) line += " (" + thousands(m.on_edge_by[k]) + " beyond the frame)";
    text_at(s, at.x + 10.0, at.y, 8.0, line, "class=\"count\" id=\"count-" + std::string(kVerdictKinds[k].name) + "\"");
    at.y += 11.0;
  }
  at.y += 3.0;
  if (edge != 0) {
    note(thousands(edge) + " records lie beyond the frame: drawn on its edge,");
    note(m.density ? "in their direction" : "in their direction, as larger marks");
  }
  if (unplaced != 0) {
    note(thousands(unplaced) + " records have no place to draw");
    note("(not read, not a number, or not a cell)");
  }
  if (m.beyond_poles != 0) {
    text_at(s, at.x, at.y, 7.5,
            thousands(m.beyond_poles) + " of them with a latitude beyond 90 degrees:", "id=\"beyond-poles\"");
    at.y += 9.0;
    note("latitude and longitude swapped?");
  }
  s += "</g>\n";
}

void close_svg(std::string& s) { s += "</svg>\n"; }

}  // namespace explain
