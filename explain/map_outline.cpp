/*
 * Turns a GeoJSON file into lines in the map's plane. load_outline reads the file under a size
 * limit and hands the text to read_geojson, which parses it and passes each geometry to
 * add_geometry; that recurses through collections and ends in add_line, where positions are
 * checked and projected. A refusal travels back up as a string naming the place, empty meaning
 * success, and load_outline ends the run with it. The Outline is filled along the way, so after a
 * refusal it may hold the lines read before it.
 */
#include "explain/map_outline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "text/run_end.hpp"

namespace explain {

namespace {

using json = nlohmann::json;

// Adds one line of positions; the reason it is refused, empty when used.
std::string add_line(const json& positions, const std::string& where, Outline& out) {
  if (!positions.is_array()) return where + ": coordinates are not an array of positions";
  std::vector<PlanePoint> line;
  line.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const json& p = positions[i];
    const std::string at = where + ", position " + std::to_string(i + 1);
    // Further numbers in a position, such as a height, are accepted and ignored.
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) {
      return at + ": a position is [longitude, latitude], two numbers";
    }
    const double lon = p[0].get<double>(), lat = p[1].get<double>();
    if (!std::isfinite(lon) || lon < -180.0 || lon > 180.0) {
      return at + ": longitude " + p[0].dump() + " is not within -180..180";
    }
    if (!std::isfinite(lat) || lat < -90.0 || lat > 90.0) {
      return at + ": latitude " + p[1].dump() + " is not within -90..90";
    }
    // out.points runs over the whole file, so the limit holds for all geometries together, and the
    // point that exceeds it is not stored.
    if (++out.points > kOutlinePoints) {
      return "more than " + std::to_string(kOutlinePoints) + " points (the map draws at most that many)";
    }
    line.push_back(project(lon, lat));
  }
  // A single position has nothing to join, so it is checked and counted but leaves no line; an
  // empty array is accepted in the same way.
  if (line.size() >= 2) out.lines.push_back(std::move(line));
  return {};
}

std::string add_geometry(const json& g, const std::string& where, Outline& out, int depth) {
  if (!g.is_object() || !g.contains("type") || !g["type"].is_string()) {
    return where + ": a geometry is an object with a \"type\"";
  }
  const std::string type = g["type"].get<std::string>();
  if (type == "GeometryCollection") {
    // The outermost collection has depth 0, so nine nested levels pass and the tenth is refused,
    // which bounds the recursion.
    if (depth > 8) return where + ": geometry collections nested too deep";
    if (!g.contains("geometries") || !g["geometries"].is_array()) return where + ": no \"geometries\" array";
    const json& all = g["geometries"];
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::string why = add_geometry(all[i], where + ", geometry " + std::to_string(i + 1), out, depth + 1);
      if (!why.empty()) return why;
    }
    return {};
  }
  static constexpr std::string_view kTypes[] = {"Point",           "MultiPoint", "LineString",
                                                "MultiLineString", "Polygon",    "MultiPolygon"};
  // Comes before the coordinates are looked at, so that an unknown type is given as the reason
  // whatever else the object lacks.
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) {
    return where + ": \"" + type + "\" is not a GeoJSON type";
  }
  if (!g.contains("coordinates")) return where + ": a " + type + " without \"coordinates\"";
  const json& c = g["coordinates"];
  // Points are not drawn, but their coordinates are checked as well.
  if (type == "Point") return add_line(json::array({c}), where, out);
  if (type == "MultiPoint" || type == "LineString") return add_line(c, where, out);
  if (!c.is_array()) return where + ": coordinates are not an array";
  // Both are an array of position arrays, so a polygon's rings, holes included, become plain
  // lines.
  if (type == "MultiLineString" || type == "Polygon") {
    for (std::size_t i = 0; i < c.size(); ++i) {
      std::string why = add_line(c[i], where + ", line " + std::to_string(i + 1), out);
      if (!why.empty()) return why;
    }
    return {};
  }
  if (type == "MultiPolygon") {
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (!c[i].is_array()) return where + ", polygon " + std::to_string(i + 1) + ": not an array of rings";
      for (std::size_t k = 0; k < c[i].size(); ++k) {
        std::string why =
            add_line(c[i][k], where + ", polygon " + std::to_string(i + 1) + ", ring " + std::to_string(k + 1), out);
        if (!why.empty()) return why;
      }
    }
    return {};
  }
  return where + ": \"" + type + "\" is not drawn";
}

}  // namespace

std::string read_geojson(const std::string& text, Outline& out) {
  // GeoJSON nests a few levels deep (a feature collection's multipolygon's
  // positions lie 7 deep); deeper values are dropped as they are read, so
  // that a file of brackets cannot take memory far beyond its size, and the
  // file is refused.
  bool too_deep = false;
  const json::parser_callback_t keep = [&](int depth, json::parse_event_t, json&) {
    if (depth <= kOutlineDepth) return true;
    too_deep = true;
    return false;
  };
  // The false makes a syntax error come back as a discarded value instead of an exception.
  const json doc = json::parse(text, keep, false);
  if (doc.is_discarded()) return "not JSON";
  if (too_deep) return "not GeoJSON: nested more than " + std::to_string(kOutlineDepth) + " levels deep";
  if (!doc.is_object() || !doc.contains("type") || !doc["type"].is_string()) {
    return "not GeoJSON: the top level is not an object with a \"type\"";
  }
  const std::string type = doc["type"].get<std::string>();
  if (type == "FeatureCollection") {
    if (!doc.contains("features") || !doc["features"].is_array()) return "not GeoJSON: no \"features\" array";
    const json& features = doc["features"];
    for (std::size_t i = 0; i < features.size(); ++i) {
      const json& f = features[i];
      const std::string where = "feature " + std::to_string(i + 1);
      if (!f.is_object() || !f.contains("geometry")) return where + ": not a Feature with a \"geometry\"";
      // GeoJSON allows a Feature without a location; it adds nothing and is no error.
      if (f["geometry"].is_null()) continue;
      std::string why = add_geometry(f["geometry"], where, out, 0);
      if (!why.empty()) return why;
    }
    return {};
  }
  if (type == "Feature") {
    if (!doc.contains("geometry")) return "not GeoJSON: a Feature without a \"geometry\"";
    return doc["geometry"].is_null() ? std::string() : add_geometry(doc["geometry"], "the feature", out, 0);
  }
  // Any other type is tried as a bare geometry, so an unknown one is refused there by name.
  return add_geometry(doc, "the geometry", out, 0);
}

Outline load_outline(const std::string& path) {
  // The code after each call relies on this not returning: after a failed open it would go on to
  // fstat with a negative fd.
  const auto refuse = [&](const std::string& why) {
    text::end_with(text::kExitRuntimeError, "gridmean-explain: cannot use the outline " + path + ": " + why + "\n");
  };
  Outline out;
  out.path = path;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file type test below
  // then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) refuse(std::strerror(errno));
  struct stat st {};
  // Asks the descriptor, not the path, so that type, size, dev and ino belong to the file being
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kOutlineBytes) {
    ::close(fd);
    refuse("larger than " + std::to_string(kOutlineBytes >> 20) + " MiB");
  }
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may change errno.
      const int e = errno;
      ::close(fd);
      refuse(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is tested again on what was read; the text
    // passes it by at most one buffer of 64 KiB.
    if (text.size() > kOutlineBytes) {
      ::close(fd);
      refuse("larger than " + std::to_string(kOutlineBytes >> 20) + " MiB");
    }
  }
  ::close(fd);
  const std::string why = read_geojson(text, out);
  if (!why.empty()) refuse(why);
  return out;
}

}  // namespace explain
