#include "explain/map.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridmean/config.hpp"

namespace explain {

namespace {

using gridmean::kDomains;
using gridmean::kDomainTable;

constexpr double kMarginKm = 25.0;
constexpr double kPixelsPerKm = 1.6;
constexpr double kLegendKm = 250.0;  // the legend's column, right of the frame
constexpr double kTitleKm = 48.0;    // the title's band, above the frame
constexpr int kCellLevels = 24;
constexpr int kDensityLevels = 5;

// ---------------------------------------------------------------- colours

struct Rgb {
  double r, g, b;
};

// Cells: a light-to-dark ramp of muted earth tones, behind the vivid marks.
constexpr std::array<Rgb, 5> kCellRamp = {{
    {0xfb, 0xf7, 0xee},
    {0xe0, 0xd3, 0xb8},
    {0xb3, 0x9e, 0x7e},
    {0x7c, 0x67, 0x4d},
    {0x45, 0x36, 0x28},
}};

// One per verdict, in the verdicts' order.
constexpr std::array<std::string_view, kVerdicts> kVerdictColour = {
    "#1a9641",  // located
    "#e41a1c",  // outside_domains
    "#ff7f00",  // outside_cells
    "#984ea3",  // no_data_cell
    "#377eb8",  // window_outside_period
    "#17becf",  // window_reversed
    "#000000",  // corrupt_line
    "#f781bf",  // bad_dates
    "#a65628",  // bad_domain
    "#555555",  // unreadable_field
};

std::string hex(const Rgb& c) {
  char s[8];
  const auto byte = [](double v) { return static_cast<unsigned>(std::clamp(std::lround(v), 0L, 255L)); };
  std::snprintf(s, sizeof s, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return s;
}

// Level 0..kCellLevels-1 of the cells' ramp.
std::string cell_colour(int level) {
  const double t = kCellLevels == 1 ? 0.0 : static_cast<double>(level) / (kCellLevels - 1);
  const double pos = t * static_cast<double>(kCellRamp.size() - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(pos), kCellRamp.size() - 2);
  const double f = pos - static_cast<double>(i);
  const Rgb& a = kCellRamp[i];
  const Rgb& b = kCellRamp[i + 1];
  return hex({a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f});
}

// ---------------------------------------------------------------- text

void put(std::string& s, long long v) {
  char b[24];
  s.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// Three decimals, without the zeros at the end.
void put_km(std::string& s, double v) {
  char b[32];
  char* end = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 3).ptr;
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
  std::string_view t(b, static_cast<std::size_t>(end - b));
  if (t == "-0") t = "0";
  s.append(t);
}

// Attributes in kilometres, each after a blank: name="value".
void put_attributes(std::string& s, std::initializer_list<std::pair<std::string_view, double>> attributes) {
  for (const auto& [name, value] : attributes) {
    s += ' ';
    s += name;
    s += "=\"";
    put_km(s, value);
    s += '"';
  }
}

// The box of a rect: its x, y, width and height attributes.
void put_box(std::string& s, double x, double y, double width, double height) {
  put_attributes(s, {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

// A value of the colour scale, as a reader wants it: four significant digits.
std::string value_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

// Text from the input (a column name) as XML character data: the markup
// characters escaped, anything but printable ASCII shown as '?'.
std::string xml_text(std::string_view raw) {
  std::string s;
  for (char c : raw) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      default: s += (c >= ' ' && c <= '~') ? c : '?';
    }
  }
  return s;
}

void text_at(std::string& s, double x, double y, double size, std::string_view body, std::string_view extra = {}) {
  s += "<text";
  put_attributes(s, {{"x", x}, {"y", y}, {"font-size", size}});
  if (!extra.empty()) {
    s += ' ';
    s += extra;
  }
  s += '>';
  s += body;
  s += "</text>\n";
}

// ---------------------------------------------------------------- cells

// Mean of one value column over the months whose file lists the cell (a
// month that does not list it holds 0.0; a listed value is never below the
// floor, so never 0.0).
double cell_mean(const gridmean::MonthlyGridStore& store, int column, int ix, int iy, int domain) {
  double sum = 0.0;
  int months = 0;
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      const float v = store.cell_month(month, year, ix, iy, domain)[column - 1];
      if (v > 0.0f) {
        sum += static_cast<double>(v);
        ++months;
      }
    }
  }
  return months > 0 ? sum / months : 0.0;
}

struct CellShades {
  std::vector<double> mean;  // per domain cell in the domains' ranges, NaN where no data
  double lo = 0.0, hi = 0.0;
  bool any = false;
};

std::size_t cell_index(int domain, int ix, int iy) {
  return static_cast<std::size_t>(((domain - 1) * gridmean::kGridY + (iy - 1)) * gridmean::kGridX + (ix - 1));
}

CellShades shade_cells(const gridmean::MonthlyGridStore& store, int column) {
  CellShades c;
  c.mean.assign(static_cast<std::size_t>(kDomains * gridmean::kGridX * gridmean::kGridY),
                std::numeric_limits<double>::quiet_NaN());
  bool finite = false;
  for (int d = 1; d <= kDomains; ++d) {
    for (int iy = 1; iy <= kDomainTable[d].ny; ++iy) {
      for (int ix = 1; ix <= kDomainTable[d].nx; ++ix) {
        if (store.mask(ix, iy, d) < 1) continue;
        const double m = cell_mean(store, column, ix, iy, d);
        c.mean[cell_index(d, ix, iy)] = m;
        c.any = true;
        if (!std::isfinite(m)) continue;
        if (!finite || m < c.lo) c.lo = m;
        if (!finite || m > c.hi) c.hi = m;
        finite = true;
      }
    }
  }
  return c;
}

int cell_level(const CellShades& c, double m) {
  if (!std::isfinite(m)) return kCellLevels - 1;  // an infinite mean: the top of the scale
  if (!(c.hi > c.lo)) return 0;
  const double t = (m - c.lo) / (c.hi - c.lo) * kCellLevels;
  return std::clamp(static_cast<int>(t), 0, kCellLevels - 1);
}

// One path per level; each row of a domain gives runs of cells of one level.
void draw_cells(std::string& s, const CellShades& c) {
  std::array<std::string, kCellLevels> paths;
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    const long long x0 = std::lround(dom.x0), y0 = std::lround(dom.y0);
    for (int iy = 1; iy <= dom.ny; ++iy) {
      int ix = 1;
      while (ix <= dom.nx) {
        const double m = c.mean[cell_index(d, ix, iy)];
        if (std::isnan(m)) {
          ++ix;
          continue;
        }
        const int level = cell_level(c, m);
        int end = ix + 1;
        while (end <= dom.nx && !std::isnan(c.mean[cell_index(d, end, iy)]) &&
               cell_level(c, c.mean[cell_index(d, end, iy)]) == level) {
          ++end;
        }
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
  for (int level = 0; level < kCellLevels; ++level) {
    const std::string& p = paths[static_cast<std::size_t>(level)];
    if (p.empty()) continue;
    s += "<path fill=\"" + cell_colour(level) + "\" d=\"" + p + "\"/>\n";
  }
  s += "</g>\n";
}

void draw_domains(std::string& s) {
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
    const double y =
        d == 2 ? -(static_cast<double>(dom.y0) + dom.ny) + 12.0 : -(static_cast<double>(dom.y0) + dom.ny) - 3.0;
    text_at(s, static_cast<double>(dom.x0) + 2.0, y, 11.0, std::string(dom.name));
  }
  s += "</g>\n";
}

// ---------------------------------------------------------------- legend

struct Cursor {
  double x;
  double y;
};

void legend_scale(std::string& s, Cursor& at, const CellShades& c, std::string_view column) {
  text_at(s, at.x, at.y, 10.0, "Cells: mean of " + xml_text(column), "font-weight=\"bold\"");
  at.y += 11.0;
  text_at(s, at.x, at.y, 7.5, "over the months whose file lists the cell");
  at.y += 6.0;
  if (!c.any) {
    at.y += 6.0;
    text_at(s, at.x, at.y, 8.0, "no monthly file lists a cell of the domains");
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
  s += "</g>\n";
  s += "<rect";
  put_box(s, at.x, at.y, width, height);
  s += " fill=\"none\" stroke=\"#333333\" stroke-width=\"0.4\"/>\n";
  at.y += height + 9.0;
  text_at(s, at.x, at.y, 8.0, value_text(c.lo));
  text_at(s, at.x + width / 2, at.y, 8.0, value_text((c.lo + c.hi) / 2), "text-anchor=\"middle\"");
  text_at(s, at.x + width, at.y, 8.0, value_text(c.hi), "text-anchor=\"end\"");
  at.y += 16.0;
}

std::string thousands(std::uint64_t v) {
  std::string digits = std::to_string(v), s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ' ';
    s += digits[i];
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- frame

Frame map_frame() {
  Frame f{1e9, -1e9, 1e9, -1e9};
  for (int d = 1; d <= kDomains; ++d) {
    const gridmean::Domain& dom = kDomainTable[d];
    f.x0 = std::min(f.x0, static_cast<double>(dom.x0));
    f.x1 = std::max(f.x1, static_cast<double>(dom.x0) + dom.nx);
    f.y0 = std::min(f.y0, static_cast<double>(dom.y0));
    f.y1 = std::max(f.y1, static_cast<double>(dom.y0) + dom.ny);
  }
  return {f.x0 - kMarginKm, f.x1 + kMarginKm, f.y0 - kMarginKm, f.y1 + kMarginKm};
}

Placement place_in_frame(const Frame& f, double x, double y, double& px, double& py) {
  if (std::isnan(x) || std::isnan(y)) return Placement::none;
  if (x >= f.x0 && x <= f.x1 && y >= f.y0 && y <= f.y1) {
    px = x;
    py = y;
    return Placement::inside;
  }
  const double cx = (f.x0 + f.x1) / 2, cy = (f.y0 + f.y1) / 2;
  const double hx = (f.x1 - f.x0) / 2, hy = (f.y1 - f.y0) / 2;
  double dx = x - cx, dy = y - cy;
  if (std::isinf(dx) || std::isinf(dy)) {
    dx = std::isinf(dx) ? std::copysign(1.0, dx) : 0.0;
    dy = std::isinf(dy) ? std::copysign(1.0, dy) : 0.0;
  }
  // The point lies beyond the frame, so one of dx, dy is not zero. The ray
  // from the centre leaves through the side whose bound it reaches first.
  const double tx = dx != 0.0 ? hx / std::fabs(dx) : std::numeric_limits<double>::infinity();
  const double ty = dy != 0.0 ? hy / std::fabs(dy) : std::numeric_limits<double>::infinity();
  if (tx <= ty) {
    px = dx > 0 ? f.x1 : f.x0;
    py = std::clamp(cy + dy * tx, f.y0, f.y1);
  } else {
    px = std::clamp(cx + dx * ty, f.x0, f.x1);
    py = dy > 0 ? f.y1 : f.y0;
  }
  return Placement::on_edge;
}

// ---------------------------------------------------------------- the map

Map::Map()
    : frame_(map_frame()),
      bins_x_(static_cast<int>(std::ceil((frame_.x1 - frame_.x0) / kDensityKm))),
      bins_y_(static_cast<int>(std::ceil((frame_.y1 - frame_.y0) / kDensityKm))),
      marks_(new Mark[kMarkLimit]),
      bins_(new std::uint32_t[static_cast<std::size_t>(bins_x_) * static_cast<std::size_t>(bins_y_) * kVerdicts]()) {}

Map::~Map() = default;

void Map::add(Verdict v, bool has_point, double x_km, double y_km) {
  if (!has_point) return;
  double px = 0.0, py = 0.0;
  const Placement p = place_in_frame(frame_, x_km, y_km, px, py);
  if (p == Placement::none) return;
  const int k = static_cast<int>(v);
  if (placed_ < kMarkLimit) marks_[placed_] = {px, py, v, p == Placement::on_edge};
  ++placed_;
  ++placed_by_[k];
  if (p == Placement::on_edge) ++on_edge_by_[k];
  // Squares are counted from the frame's north-west corner.
  const int bx = std::clamp(static_cast<int>((px - frame_.x0) / kDensityKm), 0, bins_x_ - 1);
  const int by = std::clamp(static_cast<int>((frame_.y1 - py) / kDensityKm), 0, bins_y_ - 1);
  std::uint32_t& n =
      bins_[(static_cast<std::size_t>(by) * static_cast<std::size_t>(bins_x_) + static_cast<std::size_t>(bx)) *
                kVerdicts +
            static_cast<std::size_t>(k)];
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

std::string Map::draw(const gridmean::MonthlyGridStore& store, int column, const Tally& tally) const {
  const Frame& f = frame_;
  const bool density = placed_ > kMarkLimit;
  const std::string_view column_name = store.hdr.trimmed(column + 2);

  // The drawing's box: the title's band above the frame, the legend right of it.
  const double vx = f.x0 - 10.0, vy = -f.y1 - kTitleKm;
  const double vw = (f.x1 + kLegendKm) - vx, vh = (-f.y0 + 10.0) - vy;

  std::string s;
  s.reserve(density ? (1u << 20) : (2u << 20));
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
  put(s, std::lround(vw * kPixelsPerKm));
  s += "\" height=\"";
  put(s, std::lround(vh * kPixelsPerKm));
  s += "\" viewBox=\"";
  const char* gap = "";
  for (const double v : {vx, vy, vw, vh}) {
    s += gap;
    put_km(s, v);
    gap = " ";
  }
  s += "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  s += "<title>gridmean-explain: where the records land</title>\n";
  s += "<desc>Lambert conformal conic plane of the grids (standard parallels 30 and 60 N, origin 37 N 120.5 W); "
       "drawn units are kilometres, north is up (drawn y = -y km).</desc>\n";
  s += "<rect id=\"background\"";
  put_box(s, vx, vy, vw, vh);
  s += " fill=\"#ffffff\"/>\n";

  const CellShades shades = shade_cells(store, column);
  draw_cells(s, shades);

  // The frame: marks on its edge stand for points beyond it.
  s += "<rect id=\"frame\"";
  put_box(s, f.x0, -f.y1, f.x1 - f.x0, f.y1 - f.y0);
  s += " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.8\"/>\n";

  std::uint32_t most = 0;
  if (!density) {
    // One group per verdict, located first so that the others lie on top;
    // marks in input order.
    // Marks shrink as they grow many: 2 km across up to 1000 of them, 1 km
    // from 4000 on.
    const double radius = std::clamp(2.0 * std::sqrt(1000.0 / static_cast<double>(placed_)), 1.0, 2.0);
    std::string small = "\" r=\"";
    put_km(small, radius);
    small += "\"/>\n";
    s += "<g id=\"marks\" stroke=\"#1a1a1a\" stroke-width=\"";
    put_km(s, radius * 0.15);
    s += "\">\n";
    for (int k = 0; k < kVerdicts; ++k) {
      if (placed_by_[k] == 0) continue;
      const std::string_view name = verdict_name(static_cast<Verdict>(k));
      s += "<g class=\"outcome\" id=\"";
      s += name;
      s += "\" fill=\"";
      s += kVerdictColour[static_cast<std::size_t>(k)];
      s += "\">\n";
      for (std::size_t i = 0; i < placed_; ++i) {
        const Mark& m = marks_[i];
        if (static_cast<int>(m.verdict) != k) continue;
        s += m.on_edge ? "<circle class=\"edge\" cx=\"" : "<circle cx=\"";
        put_km(s, m.x);
        s += "\" cy=\"";
        put_km(s, -m.y);
        s += m.on_edge ? std::string_view("\" r=\"3.5\" stroke-width=\"0.8\"/>\n") : std::string_view(small);
      }
      s += "</g>\n";
    }
    s += "</g>\n";
  } else {
    // Per square: the count of records shades it, its most frequent verdict
    // colours it. One path per verdict and shade.
    const std::size_t squares = static_cast<std::size_t>(bins_x_) * static_cast<std::size_t>(bins_y_);
    for (std::size_t b = 0; b < squares; ++b) {
      std::uint64_t n = 0;
      for (int k = 0; k < kVerdicts; ++k) n += bins_[b * kVerdicts + static_cast<std::size_t>(k)];
      most = std::max(most, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)));
    }
    std::vector<std::string> paths(static_cast<std::size_t>(kVerdicts * kDensityLevels));
    for (std::size_t b = 0; b < squares; ++b) {
      std::uint64_t n = 0;
      int top = 0;
      for (int k = 0; k < kVerdicts; ++k) {
        const std::uint32_t c = bins_[b * kVerdicts + static_cast<std::size_t>(k)];
        n += c;
        if (c > bins_[b * kVerdicts + static_cast<std::size_t>(top)]) top = k;
      }
      if (n == 0) continue;
      // Shades on a logarithmic scale from 1 to the fullest square.
      int shade = kDensityLevels - 1;
      if (most > 1) {
        shade = std::clamp(
            static_cast<int>(std::log(static_cast<double>(n)) / std::log(static_cast<double>(most)) * kDensityLevels),
            0, kDensityLevels - 1);
      }
      std::string& p = paths[static_cast<std::size_t>(top * kDensityLevels + shade)];
      const long long bx = static_cast<long long>(b % static_cast<std::size_t>(bins_x_));
      const long long by = static_cast<long long>(b / static_cast<std::size_t>(bins_x_));
      p += 'M';
      put_km(p, f.x0 + static_cast<double>(bx * kDensityKm));
      p += ',';
      put_km(p, -f.y1 + static_cast<double>(by * kDensityKm));
      p += "h4v4h-4z";
    }
    s += "<g id=\"density\" shape-rendering=\"crispEdges\">\n";
    for (int k = 0; k < kVerdicts; ++k) {
      for (int shade = 0; shade < kDensityLevels; ++shade) {
        const std::string& p = paths[static_cast<std::size_t>(k * kDensityLevels + shade)];
        if (p.empty()) continue;
        s += "<path class=\"";
        s += verdict_name(static_cast<Verdict>(k));
        s += "\" fill=\"";
        s += kVerdictColour[static_cast<std::size_t>(k)];
        s += "\" fill-opacity=\"";
        put_km(s, 0.25 + 0.65 * shade / (kDensityLevels - 1));
        s += "\" d=\"" + p + "\"/>\n";
      }
    }
    s += "</g>\n";
  }

  // The domains' outlines and names above the records, so that no crowd of
  // marks hides them.
  draw_domains(s);

  // The title: the run's numbers.
  std::uint64_t records = 0;
  for (int k = 0; k < kVerdicts; ++k) records += tally.count(static_cast<Verdict>(k));
  std::string title = thousands(records) + " records: " + thousands(tally.count(Verdict::located)) + " located";
  std::string skipped, stops;
  for (int k = 1; k < kVerdicts; ++k) {
    const Verdict v = static_cast<Verdict>(k);
    if (tally.count(v) == 0) continue;
    std::string& part = stops_gridmean(v) ? stops : skipped;
    part += part.empty() ? "" : ", ";
    part += std::string(verdict_name(v)) + " " + thousands(tally.count(v));
  }
  if (!skipped.empty()) title += "; no row: " + skipped;
  if (!stops.empty()) title += "; would stop gridmean: " + stops;
  s += "<g id=\"title\" fill=\"#111111\">\n";
  text_at(s, f.x0, -f.y1 - 26.0, 12.0, title, "font-weight=\"bold\"");
  text_at(s, f.x0, -f.y1 - 10.0, 8.0,
          "gridmean-explain: Lambert conformal conic plane of the grids, km, north up; frame: the three domains "
          "with a " +
              std::to_string(static_cast<int>(kMarginKm)) + "-km margin");
  s += "</g>\n";

  // The legend.
  s += "<g id=\"legend\" fill=\"#111111\">\n";
  Cursor at{f.x1 + 15.0, -f.y1 + 8.0};
  legend_scale(s, at, shades, column_name);
  s += "</g>\n<g id=\"outcomes\" fill=\"#111111\">\n";
  text_at(s, at.x, at.y, 10.0, density ? std::string("Records: density") : "Records: " + thousands(placed_) + " marks",
          "font-weight=\"bold\"");
  at.y += 11.0;
  if (density) {
    text_at(s, at.x, at.y, 7.5,
            "more than " + thousands(kMarkLimit) + " records with a place: squares of " + std::to_string(kDensityKm) +
                " km,");
    at.y += 9.0;
    text_at(s, at.x, at.y, 7.5, "coloured by their most frequent outcome, darker");
    at.y += 9.0;
    text_at(s, at.x, at.y, 7.5, "for more records (1 to " + thousands(most) + " per square)");
    at.y += 9.0;
  } else {
    text_at(s, at.x, at.y, 7.5, "one per record with a place, coloured by outcome");
    at.y += 9.0;
  }
  text_at(s, at.x, at.y, 7.5, "by grid cell: at the cell's centre");
  at.y += 12.0;
  std::uint64_t edge = 0, unplaced = 0;
  for (int k = 0; k < kVerdicts; ++k) {
    const Verdict v = static_cast<Verdict>(k);
    edge += on_edge_by_[k];
    unplaced += tally.count(v) - placed_by_[k];
    if (tally.count(v) == 0) continue;
    s += "<circle cx=\"";
    put_km(s, at.x + 3.0);
    s += "\" cy=\"";
    put_km(s, at.y - 3.0);
    s += "\" r=\"3\" stroke=\"#1a1a1a\" stroke-width=\"0.4\" fill=\"";
    s += kVerdictColour[static_cast<std::size_t>(k)];
    s += "\"/>\n";
    std::string line = std::string(verdict_name(v)) + ": " + thousands(placed_by_[k]);
    if (placed_by_[k] != tally.count(v)) line += " of " + thousands(tally.count(v));
    if (on_edge_by_[k] != 0) line += " (" + thousands(on_edge_by_[k]) + " beyond the frame)";
    text_at(s, at.x + 10.0, at.y, 8.0, line, "class=\"count\" id=\"count-" + std::string(verdict_name(v)) + "\"");
    at.y += 11.0;
  }
  at.y += 3.0;
  if (edge != 0) {
    text_at(s, at.x, at.y, 7.5, thousands(edge) + " records lie beyond the frame: drawn on its edge,");
    at.y += 9.0;
    text_at(s, at.x, at.y, 7.5, density ? "in their direction" : "in their direction, as larger marks");
    at.y += 9.0;
  }
  if (unplaced != 0) {
    text_at(s, at.x, at.y, 7.5, thousands(unplaced) + " records have no place to draw");
    at.y += 9.0;
    text_at(s, at.x, at.y, 7.5, "(not read, not a number, or not a cell)");
    at.y += 9.0;
  }
  if (beyond_poles_ != 0) {
    text_at(s, at.x, at.y, 7.5,
            thousands(beyond_poles_) + " of them with a latitude beyond 90 degrees:", "id=\"beyond-poles\"");
    at.y += 9.0;
    text_at(s, at.x, at.y, 7.5, "latitude and longitude swapped?");
    at.y += 9.0;
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace explain
