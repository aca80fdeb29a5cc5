#!/usr/bin/env bash
# Makes explain/california_outline.hpp: California's outline (coast, state
# and national borders) in the Lambert plane of the grids, for the map of
# gridmean-explain. Run once from the repository's root; needs npm, node and
# g++. The outline comes from the U.S. Census Bureau's cartographic boundary
# shapefiles of the states (2017 edition, public domain) as the npm package us-atlas 3.0.1
# redistributes it (states-10m.json); it is projected with the project's own
# Lambert conformal conic (coord/lambert.cpp), to 0.1 km.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent us-atlas@3.0.1 >/dev/null && tar xzf us-atlas-3.0.1.tgz)

# The rings of California (state 06) in degrees: "lon lat" per line, a blank
# line after each ring.
node - "$work/package/states-10m.json" > "$work/rings.txt" <<'JS'
const topo = require(process.argv[2]);
const [sx, sy] = topo.transform.scale, [tx, ty] = topo.transform.translate;
const arcs = topo.arcs.map(arc => {
  let x = 0, y = 0;
  return arc.map(([dx, dy]) => [(x += dx) * sx + tx, (y += dy) * sy + ty]);
});
const arc = k => (k >= 0 ? arcs[k] : arcs[~k].slice().reverse());
const state = topo.objects.states.geometries.find(g => g.id === "06");
for (const polygon of state.arcs) {
  for (const ring of polygon) {
    const points = [];
    for (const k of ring) points.push(...(points.length ? arc(k).slice(1) : arc(k)));
    for (const [lon, lat] of points) console.log(lon.toFixed(6), lat.toFixed(6));
    console.log("");
  }
}
JS

cat > "$work/project.cpp" <<'CPP'
// Projects "lon lat" lines to tenths of km of the grids' plane; drops a
// point less than 1 km from the last one kept, and rings under 3 points.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include "coord/coord.hpp"
#include "gridmean/config.hpp"
int main() {
  std::vector<std::vector<std::pair<long, long>>> rings(1);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) { rings.emplace_back(); continue; }
    std::istringstream in(line);
    float lon = 0, lat = 0;
    in >> lon >> lat;
    double x = 0, y = 0;
    coord::ll2lam(gridmean::kPar1, gridmean::kPar2, gridmean::kLat0, gridmean::kLon0, lat, lon, x, y);
    const long px = std::lround(x / 100.0), py = std::lround(y / 100.0);
    auto& r = rings.back();
    if (!r.empty() && std::hypot(px - r.back().first, py - r.back().second) < 10.0) continue;
    r.emplace_back(px, py);
  }
  std::printf("inline constexpr OutlinePoint kCaliforniaPoints[] = {\n");
  std::vector<std::size_t> sizes;
  for (const auto& r : rings) {
    if (r.size() < 3) continue;
    sizes.push_back(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) std::printf("%s{%ld, %ld},%s", i % 8 ? "" : "    ", r[i].first, r[i].second, i % 8 == 7 || i + 1 == r.size() ? "\n" : " ");
  }
  std::printf("};\n\n// Points of each ring, in order.\ninline constexpr int kCaliforniaRings[] = {");
  for (std::size_t i = 0; i < sizes.size(); ++i) std::printf("%s%zu", i ? ", " : "", sizes[i]);
  std::printf("};\n");
}
CPP
g++ -std=c++20 -O1 -ffp-contract=off -I "$root" "$work/project.cpp" "$root/coord/lambert.cpp" -o "$work/project"

out="$root/explain/california_outline.hpp"
{
  cat <<'HEAD'
// California's outline (coast, state and national borders) in the Lambert
// conformal conic plane of the grids, in tenths of km, for the map's
// orientation. Made by scripts/california-outline.sh; do not edit.
//
// Origin: U.S. Census Bureau, cartographic boundary shapefiles of the states,
// 2017 edition, a work of the United States Government and so in the public
// domain; taken from its redistribution as TopoJSON, simplified, in
// the npm package us-atlas 3.0.1 (states-10m.json; the package is under the
// ISC licence, Copyright 2013-2019 Michael Bostock). Projected with
// coord::ll2lam (standard parallels 30 and 60 N, origin 37 N 120.5 W);
// points closer than 1 km to the previous one are dropped.
#pragma once

#include <cstdint>

namespace explain {

struct OutlinePoint {
  std::int16_t x, y;  // tenths of km, y north
};

// clang-format off
HEAD
  "$work/project" < "$work/rings.txt"
  printf '// clang-format on\n\n}  // namespace explain\n'
} > "$out"
echo "wrote $out"
