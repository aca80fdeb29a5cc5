/*
 * Writes the map's title and the legend's column as SVG groups, to stand between open_svg and
 * close_svg like the panels. Both work through a Column, whose y is the next baseline and whose
 * right is the widest extent so far; its text methods keep these up to date, while shapes written
 * straight to the string need them moved by hand. Each function returns the two as an Extent, the
 * space it used. Counts per outcome pass through disclosed_count with the least count, and the
 * title drops its sums when an outcome falls below it.
 */
#include "explain/map_legend.hpp"

#include <algorithm>

#include "explain/svg.hpp"

namespace explain {

namespace {

using svg::put_box;
using svg::put_num;
using svg::thousands;

// A writer of lines down the legend's column that keeps the widest extent.
struct Column {
  // Held by reference, so that shapes a caller appends to the string itself fall in order between
  // the column's lines. The right edge starts at left and only grows.
  std::string& s;
  double left, y;
  double right;

  // Escapes the text for the SVG but measures it raw, since an ampersand is one character on the
  // page and five in the markup. The extra attributes go in as they are. y stays put here; line
  // moves it down by 1.3 times the size.
  void text(double indent, double size, const std::string& raw, bool bold = false, std::string_view extra = {}) {
    std::string attributes(extra);
    if (bold) attributes += std::string(attributes.empty() ? "" : " ") + "font-weight=\"bold\"";
    svg::text_at(s, left + indent, y, size, svg::xml_text_utf8(raw), attributes);
    right = std::max(right, left + indent + text_width(raw, size, bold));
  }
  void line(double indent, double size, const std::string& raw, bool bold = false, std::string_view extra = {}) {
    text(indent, size, raw, bold, extra);
    y += size * 1.3;
  }
};

}  // namespace

double text_width(std::string_view text, double size, bool bold) {
  // DejaVu Sans: digits 0.64 em, the widest capitals 0.86 em (M, W), most
  // letters 0.6 or less; 0.7 em a character bounds the texts of the map,
  // which are mostly lower case and digits; bold 0.8.
  std::size_t chars = 0;
  // Counts characters and not bytes by leaving out UTF-8 continuation bytes (10xxxxxx): "38°N" has
  // 5 bytes but 4 characters, so at size 10 it measures 28 px.
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++chars;
  }
  return static_cast<double>(chars) * size * (bold ? 0.8 : 0.7);
}

Extent layer_title(std::string& s, const MapContent& m, const Tally& tally, double left) {
  std::uint64_t records = 0, no_row = 0, stops = 0;
  bool some_too_few = false;  // an outcome of 1 .. K-1 records, which the legend does not count
  for (const VerdictKind& k : kVerdictKinds) {
    const std::uint64_t n = tally.count(k.verdict);
    records += n;
    // With a least of 10 and outcomes of 500, 40 and 3 records, a total of 543 less the 500 and
    // the 40 would give away the 3. An outcome of no records does not set the flag, and with a
    // least of 1 nothing does.
    some_too_few = some_too_few || (n > 0 && n < m.least);
    if (k.verdict == Verdict::located) continue;
    (k.stops ? stops : no_row) += n;
  }
  const auto count = [&](std::uint64_t n) { return disclosed_count(n, m.least); };
  std::string title;
  if (some_too_few) {
    // A sum over outcomes less the legend's counts would give the count of
    // the outcome it leaves out: the title then gives none.
    title = "Records: " + count(tally.count(Verdict::located)) + " located; outcomes of fewer than " +
            svg::thousands(m.least) + " records are not counted";
  } else {
    title = count(records) + " records: " + count(tally.count(Verdict::located)) + " located";
    // In this branch each outcome has either no records or at least the least count, so a sum that
    // is not zero reaches the least count too.
    if (no_row != 0) title += ", " + count(no_row) + " without a row";
    if (stops != 0) title += ", " + count(stops) + " would stop gridmean";
  }
  s += "<g id=\"title\" fill=\"#111111\">\n";
  Column c{s, left, 22.0, left};
  c.line(0, 13, title, true);
  c.line(0, 8,
         "gridmean-explain: the cells shaded by their mean, the records over them; Lambert conformal conic plane "
         "of the grids, north up");
  s += "</g>\n";
  // The bottom is the baseline a further line would take: 22 + 13 * 1.3 + 8 * 1.3 = 49.3.
  return {c.right, c.y};
}

Extent layer_legend(std::string& s, const MapContent& m, const CellShades& shades, std::string_view column,
                    const Tally& tally, double left, double top) {
  Column c{s, left, top + 8.0, left};
  s += "<g id=\"legend\" fill=\"#111111\">\n";
  c.line(0, 10, "Cells: mean of " + std::string(column), true);
  c.line(0, 7.5, "over the months whose file gives the cell a value");
  c.y += 2.0;
  if (!shades.listed || !shades.finite) {
    c.line(0, 8, shades.listed ? "no finite values: cells unshaded" : "no monthly file lists a cell of the domains",
           false, "id=\"no-values\"");
    c.y += 6.0;
  } else {
    const double width = 200.0, height = 12.0, step = width / kCellLevels;
    s += "<g id=\"scale\" shape-rendering=\"crispEdges\">\n";
    for (int level = 0; level < kCellLevels; ++level) {
      s += "<rect";
      // Each step is 0.05 wider than its share, so that it overlaps the next and no gap shows
      // between them; the bar's frame covers the last one's excess.
      put_box(s, left + step * level, c.y, step + 0.05, height);
      s += " fill=\"" + cell_colour(level) + "\"/>\n";
    }
    s += "</g>\n<rect";
    put_box(s, left, c.y, width, height);
    s += " fill=\"none\" stroke=\"#333333\" stroke-width=\"0.4\"/>\n";
    // The bar is drawn past the Column, so its extent has to be entered here.
    c.right = std::max(c.right, left + width);
    c.y += height + 9.0;
    const std::string lo = svg::value_text(shades.lo), mid = svg::value_text((shades.lo + shades.hi) / 2),
                      hi = svg::value_text(shades.hi);
    svg::text_at(s, left, c.y, 8.0, lo);
    svg::text_at(s, left + width / 2, c.y, 8.0, mid, "text-anchor=\"middle\"");
    svg::text_at(s, left + width, c.y, 8.0, hi, "text-anchor=\"end\"");
    c.right = std::max(c.right, left + width + text_width(hi, 8.0, false) / 2);
    c.y += 12.0;
    s += "<rect";
    put_box(s, left, c.y - 7, 8, 8);
    s += " fill=\"";
    s += kUnshadedColour;
    s += "\" stroke=\"#333333\" stroke-width=\"0.4\"/>\n";
    c.line(12, 7.5, "a cell without a value in any month");
    c.y += 6.0;
  }
  s += "</g>\n<g id=\"outcomes\" fill=\"#111111\">\n";
  if (m.marked) {
    c.line(0, 10, "Records: " + thousands(m.placed) + " drawn, a mark each", true);
    c.line(0, 7.5, "a mark per outcome and point, coloured by outcome;");
    c.line(0, 7.5, "a number beside it: records at that point; disclosure");
    c.line(0, 7.5, "control is off (--min-count 1): marks show single records");
  } else {
    c.line(0, 10, "Records: the ground they cover, outlined per outcome", true);
    c.line(0, 7.5,
           "in squares of " + std::to_string(kDensityKm) + " km; one with fewer than " + thousands(m.least) +
               " records of the outcome gives them");
    c.line(0, 7.5,
           "to the square twice its side around it, up to " + std::to_string(kDensityKm << kMergeLevels) +
               " km, and what is");
    c.line(0, 7.5, "still too few is left out: no square stands for fewer than " + thousands(m.least));
    c.line(0, 7.5, "records (--min-count " + thousands(m.least) + ")");
  }
  c.y += 3.0;
  c.line(0, 7.5, "by grid cell: at the cell's centre");
  c.y += 3.0;
  std::uint64_t beyond = 0, unplaced = 0, left_out = 0;
  for (int k = 0; k < kVerdicts; ++k) {
    const Verdict v = kVerdictKinds[k].verdict;
    const std::uint64_t total = tally.count(v);
    beyond += m.beyond_by[k];
    // Of 120 records with 100 placed and 5 beyond the frame, 15 are unplaced; if 12 of the placed
    // are left out, 88 are drawn. The counts are unsigned: placed and beyond together must not
    // exceed the total, nor left out the placed, or the differences wrap.
    unplaced += total - m.placed_by[k] - m.beyond_by[k];
    const std::uint64_t out = m.marked ? 0 : m.disclosed[static_cast<std::size_t>(k)].left_out;
    left_out += out;
    if (total == 0) continue;
    if (m.marked) {
      s += "<circle cx=\"";
      put_num(s, left + 4.0);
      s += "\" cy=\"";
      put_num(s, c.y - 3.0);
      s += "\" r=\"3\" stroke=\"#1a1a1a\" stroke-width=\"0.4\" fill=\"";
      s += kVerdictKinds[k].colour;
      s += "\"/>\n";
    } else {
      s += "<path d=\"M";
      put_num(s, left);
      s += ',';
      put_num(s, c.y - 3.0);
      s += "h14\" stroke=\"";
      s += kVerdictKinds[k].colour;
      s += "\" stroke-width=\"2\"";
      const std::vector<double> dash = outcome_dash(k);
      if (!dash.empty()) {
        s += " stroke-dasharray=\"";
        for (std::size_t i = 0; i < dash.size(); ++i) {
          if (i > 0) s += ' ';
          // Shortened to suit the 14 px sample: the longest pattern, 12 2 2 2, repeats after 18
          // px, which at 0.6 becomes 10.8 and shows whole.
          put_num(s, dash[i] * 0.6);
        }
        s += '"';
      }
      s += "/>\n";
    }
    const std::uint64_t drawn = m.placed_by[k] - out;
    std::string line = std::string(kVerdictKinds[k].name) + ": " + disclosed_count(drawn, m.least);
    if (drawn != total) line += " of " + disclosed_count(total, m.least);
    c.line(m.marked ? 12 : 18, 8, line, false,
           "class=\"count\" id=\"count-" + std::string(kVerdictKinds[k].name) + "\"");
  }
  c.y += 3.0;
  if (left_out != 0) {
    c.line(0, 7.5,
           disclosed_count(left_out, m.least) + " records in squares of " + std::to_string(kDensityKm << kMergeLevels) +
               " km with fewer than " + thousands(m.least) + ":",
           false, "id=\"left-out\"");
    c.line(0, 7.5, "left out");
  }
  if (beyond != 0) {
    c.line(0, 7.5, disclosed_count(beyond, m.least) + " records lie beyond the overview's frame:", false,
           "id=\"beyond-frame\"");
    c.line(0, 7.5, "not drawn");
  }
  if (unplaced != 0) {
    c.line(0, 7.5, disclosed_count(unplaced, m.least) + " records have no place to draw", false, "id=\"unplaced\"");
    c.line(0, 7.5, "(not read, not a number, or not a cell)");
  }
  // "Of them" refers to the unplaced records just above, so these two blocks must keep their
  // order.
  if (m.beyond_poles != 0) {
    c.line(0, 7.5, disclosed_count(m.beyond_poles, m.least) + " of them with a latitude beyond 90 degrees:", false,
           "id=\"beyond-poles\"");
    c.line(0, 7.5, "latitude and longitude swapped?");
  }
  c.y += 2.0;
  c.line(0, 8, "Records' panel: all outcomes together, per square", true);
  {
    const std::uint64_t k = m.least;
    static constexpr const char* kFill[] = {"#9ecae1", "#4292c6", "#08306b"};
    // The ranges meet without gap or overlap: a least of 10 gives 10 to 99, 100 to 999, and 1,000
    // or more. They and the colours must match the thresholds in density_layer.
    const std::string labels[] = {
        thousands(k) + " to " + thousands(10 * k - 1) + " records",
        thousands(10 * k) + " to " + thousands(100 * k - 1) + " records",
        thousands(100 * k) + " records or more",
    };
    for (int i = 0; i < 3; ++i) {
      s += "<rect";
      put_box(s, left, c.y - 7, 8, 8);
      s += " fill=\"";
      s += kFill[i];
      s += "\"/>\n";
      c.line(12, 7.5, labels[i]);
    }
    // Counted over the outcomes together, so it need not equal the sum of those left out per
    // outcome: with a least of 10, 6 and 7 records in one square are each too few, but 13 together
    // are enough.
    if (m.all.left_out != 0) {
      c.line(0, 7.5,
             disclosed_count(m.all.left_out, m.least) + " records in squares of " +
                 std::to_string(kDensityKm << kMergeLevels) + " km with fewer: left out",
             false, "id=\"left-out-all\"");
    }
  }
  c.y += 4.0;
  c.line(0, 8, "Lines", true);
  c.line(0, 7.5, "grey: California's coast and borders (U.S. Census Bureau)");
  if (m.outline != nullptr && !m.outline->path.empty()) {
    c.line(0, 7.5, "black: " + m.outline->path);
  }
  c.line(0, 7.5, "dotted: latitude and longitude (the overview every degree)");
  c.line(0, 7.5, "dark boxes: the domains' cell ranges");
  c.line(0, 7.5, "Lambert conformal conic of the grids: standard parallels");
  c.line(0, 7.5, "30\u00b0N and 60\u00b0N, origin 37\u00b0N 120.5\u00b0W");
  s += "</g>\n";
  return {c.right, c.y};
}

}  // namespace explain
