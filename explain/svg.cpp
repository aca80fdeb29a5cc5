/*
 * Builds SVG by appending to a string the caller owns, with attribute values all passing through
 * one number formatter. Input text has two escaping forms, and the UTF-8 one hands single bytes to
 * the ASCII one. The element writer escapes nothing itself, so its body must already be escaped.
 * The remaining helpers format values, counts and colours.
 */
#include "explain/svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace svg {

void put(std::string& s, long long v) {
  char b[24];
  s.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

void put_num(std::string& s, double v) {
  // The largest double has 309 digits before the point; with a sign, the point and three decimals
  // that makes 314 characters, so the conversion fits.
  char b[340];
  char* end = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 3).ptr;
  while (end[-1] == '0') --end;
  // Finite values have a point, so the zero trimming stops there at the latest: 100.000 becomes
  // "100." and then "100", while -0.0004 ends as "-0".
  if (end[-1] == '.') --end;
  std::string_view t(b, static_cast<std::size_t>(end - b));
  if (t == "-0") t = "0";
  s.append(t);
}

void put_attributes(std::string& s, std::initializer_list<std::pair<std::string_view, double>> attributes) {
  for (const auto& [name, value] : attributes) {
    s += ' ';
    s += name;
    s += "=\"";
    put_num(s, value);
    s += '"';
  }
}

void put_box(std::string& s, double x, double y, double width, double height) {
  put_attributes(s, {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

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

std::string xml_text_utf8(std::string_view raw) {
  std::string s;
  for (std::size_t i = 0; i < raw.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(raw[k]); };
    const unsigned char c = byte(i);
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    if (c < 0x80 || n == 1 || i + n > raw.size()) {
      s += xml_text(raw.substr(i, 1));
      ++i;
      continue;
    }
    std::uint32_t cp = c & (0xff >> (n + 1));
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      ok = ok && (byte(i + k) & 0xc0) == 0x80;
      cp = (cp << 6) | (byte(i + k) & 0x3fu);
    }
    // The smallest code point taken for each length. It turns away overlong forms and, for two
    // bytes, the control characters U+0080 to U+009F.
    const std::uint32_t least = n == 2 ? 0xa0 : n == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0xfffe && cp != 0xffff;
    if (ok) {
      s.append(raw.substr(i, n));
      i += n;
    } else {
      s += '?';
      // Steps one byte, not n, so the bytes after a rejected lead are judged afresh.
      ++i;
    }
  }
  return s;
}

void text_at(std::string& s, double x, double y, double size, std::string_view body, std::string_view extra) {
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

std::string value_text(double v) {
  char b[32];
  (void)std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

std::string thousands(std::uint64_t v) {
  std::string digits = std::to_string(v), s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A blank goes in where a multiple of three digits remains: 1234567 has 6 left at i = 1 and 3
    // at i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ' ';
    s += digits[i];
  }
  return s;
}

std::string hex(const Rgb& c) {
  char s[8];
  // Rounds, then clamps so that a channel keeps two digits: 300 gives ff, -3 gives 00.
  const auto byte = [](double v) { return static_cast<unsigned>(std::clamp(std::lround(v), 0L, 255L)); };
  (void)std::snprintf(s, sizeof s, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return s;
}

}  // namespace svg
