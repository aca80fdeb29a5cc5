// A user's outline layer for the map (--outline FILE.geojson): the lines and
// polygon rings of a GeoJSON file (RFC 7946: longitude, latitude in degrees,
// WGS 84), projected into the grids' Lambert plane with the programs' own
// conic and drawn over the cells of every panel.
//
// Read whole before the first verdict; a file that cannot be used ends the
// run with status 2 and the reason: not readable, larger than kOutlineBytes,
// not JSON, not GeoJSON (a type other than FeatureCollection, Feature or a
// geometry, or values nested deeper than kOutlineDepth), a coordinate that
// is not a number or lies beyond -180..180 (longitude) or -90..90
// (latitude), or more than kOutlinePoints points.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "explain/map_graticule.hpp"

namespace explain {

inline constexpr std::size_t kOutlineBytes = 32u << 20;  // 32 MiB
inline constexpr std::size_t kOutlinePoints = 4000000;   // points in all
inline constexpr int kOutlineDepth = 24;                 // levels of arrays and objects

struct Outline {
  std::string path;                            // as given; empty: no outline
  std::vector<std::vector<PlanePoint>> lines;  // km; a ring is a line that ends where it starts
  std::size_t points = 0;
  dev_t dev = 0;  // the file read, so that no output of the run lands on it
  ino_t ino = 0;
};

// Reads and projects the file at `path`; ends the run on a refusal.
Outline load_outline(const std::string& path);

// The reason the GeoJSON text `text` is refused, empty when it is used; the
// lines it gives go to `out`: the file's content apart from its reading.
std::string read_geojson(const std::string& text, Outline& out);

}  // namespace explain
