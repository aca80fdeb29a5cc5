// The SVG writer of the map and the report's plots: numbers, attributes and
// text appended to a std::string. Drawn units are whatever the caller draws
// in (kilometres of the Lambert plane on the map); numbers are written with
// at most three decimals, without trailing zeros.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace svg {

// An integer.
void put(std::string& s, long long v);
// A length or coordinate: three decimals, trailing zeros and "-0" dropped.
void put_num(std::string& s, double v);
// Attributes, each after a blank: name="value".
void put_attributes(std::string& s, std::initializer_list<std::pair<std::string_view, double>> attributes);
// The x, y, width and height attributes of a rect.
void put_box(std::string& s, double x, double y, double width, double height);

// Text from the input as XML character data: the markup characters
// escaped, anything but printable ASCII shown as '?'.
std::string xml_text(std::string_view raw);
// The same, but well-formed UTF-8 sequences of characters beyond ASCII
// (U+00A0 and up) are kept; any other byte above ASCII is shown as '?'.
std::string xml_text_utf8(std::string_view raw);

// A <text> element at (x, y); `body` is XML already, `extra` more attributes.
void text_at(std::string& s, double x, double y, double size, std::string_view body, std::string_view extra = {});

// A value for a reader: four significant digits.
std::string value_text(double v);
// An integer with a thin blank between groups of three digits: 1 234 567.
std::string thousands(std::uint64_t v);

struct Rgb {
  double r, g, b;
};
std::string hex(const Rgb& c);

}  // namespace svg
