#include "text/render.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace text {

char* render_integer(char* out, int width, std::int32_t value, int min_digits) {
  char digits[16];
  int n = 0;
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n < min_digits && n < 16) digits[n++] = '0';
  const int total = n + (value < 0 ? 1 : 0);
  if (total > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return out + width;
  }
  char* p = out;
  for (int i = 0; i < width - total; ++i) *p++ = ' ';
  if (value < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* render_e12_3(char* out, float value) {
  const bool negative = std::signbit(value);
  if (std::isnan(value)) {
    std::memcpy(out, "         NaN", 12);
    return out + 12;
  }
  if (std::isinf(value)) {
    std::memcpy(out, negative ? "   -Infinity" : "    Infinity", 12);
    return out + 12;
  }
  char d[3] = {'0', '0', '0'};
  int exponent = 0;
  if (value != 0.0f) {
    // d.dde+XX: the exact value rounded to three significant digits.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 2);
    d[0] = buf[0];
    d[1] = buf[2];
    d[2] = buf[3];
    int e = 0;
    std::from_chars(buf + 6, res.ptr, e);
    exponent = (buf[5] == '-' ? -e : e) + 1;
  }
  char* p = out;
  *p++ = ' ';
  *p++ = ' ';
  *p++ = negative ? '-' : ' ';
  *p++ = '0';
  *p++ = '.';
  *p++ = d[0];
  *p++ = d[1];
  *p++ = d[2];
  *p++ = 'E';
  *p++ = exponent < 0 ? '-' : '+';
  const int mag = exponent < 0 ? -exponent : exponent;
  *p++ = static_cast<char>('0' + mag / 10);
  *p++ = static_cast<char>('0' + mag % 10);
  return p;
}

}  // namespace text
