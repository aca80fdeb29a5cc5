// The three 1-km grid domains that gridmean knows, the monthly period it
// loads, and the Lambert conformal conic plane the domains are laid out in.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "gridmean/config.hpp"

namespace sample {

struct Domain {
  std::string_view name;  // as in the monthly file names and in which.bb
  double x0_km;           // grid origin in the Lambert plane
  double y0_km;
  int nx;  // GridX runs 1..nx
  int ny;  // GridY runs 1..ny

  int cells() const { return nx * ny; }
  // Row-major index of cell (ix, iy), 1 <= ix <= nx and 1 <= iy <= ny.
  std::size_t cell(int ix, int iy) const { return static_cast<std::size_t>((iy - 1) * nx + ix - 1); }
};

// In the order gridmean tries them; cell ix covers x0 + ix - 1 <= x < x0 + ix km.
// Taken from gridmean's own table, so the two can never disagree.
constexpr Domain from_table(int index) {
  const gridmean::Domain& d = gridmean::kDomainTable[index];
  return {d.name, d.x0, d.y0, d.nx, d.ny};
}
inline constexpr std::array<Domain, 3> kDomains{{from_table(1), from_table(2), from_table(3)}};

inline constexpr int kFirstYear = gridmean::iyear_first;
inline constexpr int kLastYear = gridmean::iyear_last;

// The largest cell indices gridmean's store holds, whatever the domain.
inline constexpr int kStoreNx = gridmean::kGridX;
inline constexpr int kStoreNy = gridmean::kGridY;

// Record dates gridmean accepts.
inline constexpr int kMinRecordYear = gridmean::kRecordYearFirst;
inline constexpr int kMaxRecordYear = gridmean::kRecordYearLast;

// Lambert conformal conic plane: standard parallels, latitude of origin and
// central meridian in degrees, earth radius in metres.
inline constexpr double kPar1 = gridmean::kPar1;
inline constexpr double kPar2 = gridmean::kPar2;
inline constexpr double kLat0 = gridmean::kLat0;
inline constexpr double kLon0 = gridmean::kLon0;
inline constexpr double kEarthRadius = 6370000.0;

}  // namespace sample
