#include "sample/record_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "sample/domains.hpp"
#include "sample/lambert.hpp"
#include "sample/notation.hpp"
#include "sample/output_file.hpp"
#include "sample/random.hpp"

namespace sample {
namespace {

constexpr std::uint64_t kRecordStream = 0x7265636F7264;
constexpr std::uint64_t kGridRecordStream = 0x6772696472;

// Random points keep this distance from every domain edge, so that the
// rounding of the written coordinates cannot move them across one.
constexpr double kEdgeMarginKm = 0.01;

struct Town {
  const char* name;
  double lat, lon;
};

// Four towns per domain, in the domains' order.
constexpr Town kTowns[] = {
    {"San Francisco", 37.7749, -122.4194}, {"Oakland", 37.8044, -122.2712},    {"San Jose", 37.3382, -121.8863},
    {"Berkeley", 37.8716, -122.2727},      {"Sacramento", 38.5816, -121.4944}, {"Davis", 38.5449, -121.7405},
    {"Elk Grove", 38.4088, -121.3716},     {"Roseville", 38.7521, -121.2880},  {"Los Angeles", 34.0522, -118.2437},
    {"Long Beach", 33.7701, -118.1937},    {"Pasadena", 34.1478, -118.1445},   {"Riverside", 33.9533, -117.3962},
};

// A region around the three domains (northern and southern California and
// the sea off it) from which outside points are drawn.
constexpr double kWideLat[2] = {32.0, 42.0};
constexpr double kWideLon[2] = {-124.5, -114.0};
// Near points lie within this distance of a domain.
constexpr double kNearKm = 25.0;

struct Window {
  int year_in, month_in, year_out, month_out;
};

Window random_window(Rng& rng) {
  const int first = 1990 * 12;  // month serials counted from 0
  const int start = first + rng.between(0, (2005 - 1990 + 1) * 12 - 1);
  const int last_allowed = kMaxRecordYear * 12 + 11;
  const int length = rng.between(1, std::min(240, last_allowed - start + 1));
  const int end = start + length - 1;
  return {start / 12, start % 12 + 1, end / 12, end % 12 + 1};
}

// The domain holding a point of the plane by more than the margin: 0..2;
// -1 when the point is outside every domain by more than the margin;
// -2 when it lies within the margin of a domain's edge.
int classify(PlanePoint p) {
  for (std::size_t d = 0; d < kDomains.size(); ++d) {
    const Domain& dom = kDomains[d];
    const double left = dom.x0_km, right = dom.x0_km + dom.nx;
    const double bottom = dom.y0_km, top = dom.y0_km + dom.ny;
    if (p.x_km > left + kEdgeMarginKm && p.x_km < right - kEdgeMarginKm && p.y_km > bottom + kEdgeMarginKm &&
        p.y_km < top - kEdgeMarginKm)
      return static_cast<int>(d);
    if (p.x_km > left - kEdgeMarginKm && p.x_km < right + kEdgeMarginKm && p.y_km > bottom - kEdgeMarginKm &&
        p.y_km < top + kEdgeMarginKm)
      return -2;
  }
  return -1;
}

// A domain drawn with chance in proportion to its area.
std::size_t random_domain(Rng& rng) {
  const int total = kDomains[0].cells() + kDomains[1].cells() + kDomains[2].cells();
  int r = static_cast<int>(rng.below(static_cast<std::uint64_t>(total)));
  for (std::size_t d = 0; d < 2; ++d) {
    if (r < kDomains[d].cells()) return d;
    r -= kDomains[d].cells();
  }
  return 2;
}

// A coordinate as it will be written, to five decimals.
GeoPoint as_written(GeoPoint g) { return {std::round(g.lat * 1e5) / 1e5, std::round(g.lon * 1e5) / 1e5}; }

GeoPoint inside_point(Rng& rng) {
  const std::size_t d = random_domain(rng);
  const Domain& dom = kDomains[d];
  for (;;) {
    const double x = rng.uniform(dom.x0_km + kEdgeMarginKm, dom.x0_km + dom.nx - kEdgeMarginKm);
    const double y = rng.uniform(dom.y0_km + kEdgeMarginKm, dom.y0_km + dom.ny - kEdgeMarginKm);
    const GeoPoint written = as_written(to_geo({x, y}));
    if (classify(to_plane(written)) == static_cast<int>(d)) return written;
  }
}

// Half of the outside points lie near a domain (in the gaps between them or
// just beyond an edge), the other half anywhere in the wide region.
GeoPoint outside_point(Rng& rng) {
  const bool near = rng.below(2) == 0;
  for (;;) {
    GeoPoint g;
    if (near) {
      const Domain& dom = kDomains[rng.below(3)];
      const double x = rng.uniform(dom.x0_km - kNearKm, dom.x0_km + dom.nx + kNearKm);
      const double y = rng.uniform(dom.y0_km - kNearKm, dom.y0_km + dom.ny + kNearKm);
      g = to_geo({x, y});
    } else {
      g = {rng.uniform(kWideLat[0], kWideLat[1]), rng.uniform(kWideLon[0], kWideLon[1])};
    }
    const GeoPoint written = as_written(g);
    if (classify(to_plane(written)) == -1) return written;
  }
}

char* write_window(char* p, const Window& w) {
  *p++ = ',';
  p = write_int(p, w.year_in);
  *p++ = ',';
  p = write_int(p, w.month_in);
  *p++ = ',';
  p = write_int(p, w.year_out);
  *p++ = ',';
  p = write_int(p, w.month_out);
  return p;
}

void write_latlon_table(const RecordSettings& s, std::string_view eol) {
  OutputFile out(s.out_dir + "/" + kRecordTable);
  out.put("idnumber,latitude,longitude,year.in,month.in,year.out,month.out");
  out.put(eol);
  Rng rng(stream_seed(s.seed, kRecordStream));
  const std::uint64_t outside_below = static_cast<std::uint64_t>(std::ldexp(s.outside, 53));
  constexpr long long town_count = static_cast<long long>(std::size(kTowns));
  for (long long id = 1; id <= s.records; ++id) {
    GeoPoint g;
    int decimals = 5;
    if (id <= town_count) {
      g = {kTowns[id - 1].lat, kTowns[id - 1].lon};
      decimals = 4;
    } else if ((rng.next() >> 11) < outside_below) {
      g = outside_point(rng);
    } else {
      g = inside_point(rng);
    }
    const Window w = random_window(rng);
    char* p = out.reserve(std::size_t{8} * kMaxNumberChars);
    p = write_int(p, id);
    *p++ = ',';
    p = write_fixed(p, g.lat, decimals, false);
    *p++ = ',';
    p = write_fixed(p, g.lon, decimals, false);
    p = write_window(p, w);
    for (char ch : eol) *p++ = ch;
    out.commit(p);
  }
  out.close();
}

void write_grid_table(const RecordSettings& s, std::string_view eol) {
  OutputFile out(s.out_dir + "/" + kGridRecordTable);
  out.put("idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out");
  out.put(eol);
  Rng rng(stream_seed(s.seed, kGridRecordStream));
  const std::uint64_t outside_below = static_cast<std::uint64_t>(std::ldexp(s.outside, 53));
  for (long long id = 1; id <= s.grid_records; ++id) {
    const Domain& dom = kDomains[random_domain(rng)];
    int ix = rng.between(1, dom.nx);
    int iy = rng.between(1, dom.ny);
    if ((rng.next() >> 11) < outside_below) {
      // One index beyond the domain, still within the largest grid.
      switch (rng.below(4)) {
        case 0: ix = 0; break;
        case 1: ix = rng.between(dom.nx + 1, kStoreNx); break;
        case 2: iy = 0; break;
        default: iy = rng.between(dom.ny + 1, kStoreNy); break;
      }
    }
    const Window w = random_window(rng);
    char* p = out.reserve(std::size_t{8} * kMaxNumberChars);
    p = write_int(p, id);
    *p++ = ',';
    p = write_int(p, ix);
    *p++ = ',';
    p = write_int(p, iy);
    *p++ = ',';
    for (char ch : dom.name) *p++ = ch;
    p = write_window(p, w);
    for (char ch : eol) *p++ = ch;
    out.commit(p);
  }
  out.close();
}

}  // namespace

void write_record_tables(const RecordSettings& s) {
  const std::string_view eol = s.crlf ? "\r\n" : "\n";
  write_latlon_table(s, eol);
  if (s.grid_records > 0) write_grid_table(s, eol);
}

}  // namespace sample
