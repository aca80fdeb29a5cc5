#include "text/render.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace text {

namespace {

// "00" .. "99".
constexpr auto kTwoDigits = [] {
  struct Table {
    char d[100][2];
  } t{};
  for (int i = 0; i < 100; ++i) {
    t.d[i][0] = static_cast<char>('0' + i / 10);
    t.d[i][1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Blanks over out[0, n), in overlapping word stores rather than a call.
void fill_blanks(char* out, int n) {
  constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (n >= 8) {
    for (; n > 16; n -= 8, out += 8) std::memcpy(out, kBlanks, 8);
    std::memcpy(out, kBlanks, 8);
    std::memcpy(out + n - 8, kBlanks, 8);
  } else if (n >= 4) {
    std::memcpy(out, kBlanks, 4);
    std::memcpy(out + n - 4, kBlanks, 4);
  } else {
    for (int i = 0; i < n; ++i) out[i] = ' ';
  }
}

}  // namespace

char* render_integer(char* out, int width, std::int32_t value, int min_digits) {
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int n = 1;
  for (std::uint32_t power = 10; power <= magnitude; power *= 10) {
    ++n;
    if (power == 1000000000u) break;  // 10 digits at most
  }
  const int digits = n;
  if (n < min_digits) n = min_digits < 16 ? min_digits : 16;
  const int total = n + (value < 0 ? 1 : 0);
  if (total > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return out + width;
  }
  // Blanks, then from the right: the digits two at a time, leading zeros,
  // the sign.
  fill_blanks(out, width);
  char* const end = out + width;
  char* q = end;
  while (magnitude >= 100) {
    q -= 2;
    std::memcpy(q, kTwoDigits.d[magnitude % 100], 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    q -= 2;
    std::memcpy(q, kTwoDigits.d[magnitude], 2);
  } else {
    *--q = static_cast<char>('0' + magnitude);
  }
  for (int i = digits; i < n; ++i) *--q = '0';
  if (value < 0) *--q = '-';
  return end;
}

namespace {

// Three significant digits of a finite non-zero magnitude and the exponent e
// of 0.ddd times ten to the e.
struct Digits {
  int d;  // 100..999
  int exponent;
};

// The text of every three-digit group, "000" .. "999", 4 bytes apart (the
// fourth is overwritten by the exponent when copied as 4 bytes).
constexpr auto kThreeDigits = [] {
  struct Table {
    char d[1000][4];
    constexpr const char* operator[](int i) const { return d[i]; }
  } t{};
  for (int i = 0; i < 1000; ++i) {
    t.d[i][0] = static_cast<char>('0' + i / 100);
    t.d[i][1] = static_cast<char>('0' + i / 10 % 10);
    t.d[i][2] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The exact rounding, by the standard library's correctly rounded scientific
// form with two decimals after the first digit (ties to even).
[[gnu::noinline, gnu::cold]] Digits digits_exact(float magnitude) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 2);
  int e = 0;
  std::from_chars(buf + 6, res.ptr, e);
  return {(buf[0] - '0') * 100 + (buf[2] - '0') * 10 + (buf[3] - '0'), (buf[5] == '-' ? -e : e) + 1};
}

// Powers of ten 10^-45 .. 10^47 as doubles, each correctly rounded: every
// decimal exponent a float's magnitude can have, and the scale factors.
constexpr double kPow10[] = {
    1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30,
    1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14,
    1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,
    1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,
    1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,
    1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47};
constexpr int kPow10Zero = 45;  // index of 10^0

// Per binary exponent e2 of a magnitude (2^(e2-1) <= a < 2^e2, over every
// float): k, the decimal exponent of 2^(e2-1) (floor of its log10, by the
// usual integer approximation), the power of ten 10^(k+1) that may lie inside
// the binade, and the scale factors 10^(2-k) and 10^(1-k) that bring a into
// [100, 1000) below and above that power.
struct Decade {
  double threshold;
  double scale[2];
  int k;
};
constexpr int kMinE2 = -148, kMaxE2 = 129;  // the smallest subnormal .. the largest float
constexpr auto kDecades = [] {
  struct Table {
    Decade d[kMaxE2 - kMinE2 + 1];
  } t{};
  for (int e2 = kMinE2; e2 <= kMaxE2; ++e2) {
    const int k = ((e2 - 1) * 78913) >> 18;
    t.d[e2 - kMinE2] = {kPow10[kPow10Zero + k + 1], {kPow10[kPow10Zero + 2 - k], kPow10[kPow10Zero + 1 - k]}, k};
  }
  return t;
}();

// The fast rounding. The magnitude's binary exponent gives its decimal
// exponent up to one comparison with a power of ten, and the magnitude is
// scaled by ten to the 2 - k, which puts it into [100, 1000) off by less than
// 1e-12 (two roundings). A power of ten off by its rounding can misplace a
// magnitude lying within 1e-15 of it by one decade; the scaled value is then
// 99.999... or 1000.000..., both of which round to the same three digits and
// exponent as the exact value. The nearest integer is certain unless the
// scaled value lies within 1e-9 of a half; such values (the exact ties among
// them) take the exact path. The common path has no branch that depends on
// the digits, which real data leaves unpredictable.
Digits digits_of(float magnitude) {
  const double a = magnitude;
  const int e2 = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7FF) - 1022;  // a < 2^e2
  const Decade& decade = kDecades.d[e2 - kMinE2];
  const bool above = a >= decade.threshold;
  const double y = a * decade.scale[above];
  int k = decade.k + above;
  // Adding 1.5 * 2^52 rounds y to an integer, which then stands in the low
  // bits of the sum: no conversion instruction on the critical path.
  constexpr double kRound = 6755399441055744.0;
  const double sum = y + kRound;
  const double off = y - (sum - kRound);  // within [-0.5, 0.5]
  if (std::fabs(off) > 0.5 - 1e-9) return digits_exact(magnitude);
  int r = static_cast<int>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(sum)));
  const bool carry = r >= 1000;  // 0.100 times ten to the next power
  r = carry ? 100 : r;
  k += carry;
  return {r, k + 1};
}

// "E-50" .. "E+50": the exponent part of an e12.3 rendering.
constexpr int kExponentBias = 50;
constexpr auto kExponentText = [] {
  struct Table {
    char e[2 * kExponentBias + 1][4];
  } t{};
  for (int e = -kExponentBias; e <= kExponentBias; ++e) {
    const int mag = e < 0 ? -e : e;
    char* c = t.e[e + kExponentBias];
    c[0] = 'E';
    c[1] = e < 0 ? '-' : '+';
    c[2] = static_cast<char>('0' + mag / 10);
    c[3] = static_cast<char>('0' + mag % 10);
  }
  return t;
}();

// The bits of an E12Code: the three digits (0 for a zero), the exponent
// plus kExponentBias, the sign, and which special value, if any. Bit 31 is
// always set.
constexpr int kCodeExponentShift = 10;
constexpr int kCodeNegativeShift = 17;
constexpr int kCodeKindShift = 18;  // 0 finite, 1 NaN, 2 Infinity, 3 -Infinity
constexpr E12Code kCodePresent = 0x80000000u;

constexpr char kSignText[2][8] = {{' ', ' ', ' ', '0', '.'}, {' ', ' ', '-', '0', '.'}};

constexpr char kSpecialText[4][12] = {{},
                                      {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'N', 'a', 'N'},
                                      {' ', ' ', ' ', ' ', 'I', 'n', 'f', 'i', 'n', 'i', 't', 'y'},
                                      {' ', ' ', ' ', '-', 'I', 'n', 'f', 'i', 'n', 'i', 't', 'y'}};

}  // namespace

E12Code e12_3_code(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t negative = bits >> 31;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) {
    const E12Code kind = magnitude > 0x7F800000u ? 1u : 2u + negative;
    return kCodePresent | kind << kCodeKindShift;
  }
  Digits g{0, 0};
  if (magnitude != 0) g = digits_of(std::bit_cast<float>(magnitude));
  return kCodePresent | negative << kCodeNegativeShift |
         static_cast<E12Code>(g.exponent + kExponentBias) << kCodeExponentShift | static_cast<E12Code>(g.d);
}

char* render_e12_3_code(char* out, E12Code code) {
  const E12Code kind = (code >> kCodeKindShift) & 3u;
  if (kind != 0) {
    std::memcpy(out, kSpecialText[kind], 12);
    return out + 12;
  }
  // Whole words, each overwriting the tail of the one before: the sign part
  // (8 bytes, 5 kept), the digits (4 bytes, 3 kept), the exponent.
  std::memcpy(out, kSignText[(code >> kCodeNegativeShift) & 1u], 8);
  std::memcpy(out + 5, kThreeDigits.d[code & 1023u], 4);
  std::memcpy(out + 8, kExponentText.e[(code >> kCodeExponentShift) & 127u], 4);
  return out + 12;
}

char* render_e12_3(char* out, float value) { return render_e12_3_code(out, e12_3_code(value)); }

char* render_e12_3_exact(char* out, float value) {
  if (std::isnan(value) || std::isinf(value) || value == 0.0f) return render_e12_3(out, value);
  const Digits g = digits_exact(std::fabs(value));
  // Same layout as the fast rendering.
  char* end = render_e12_3(out, std::signbit(value) ? -1.0f : 1.0f);
  out[5] = static_cast<char>('0' + g.d / 100);
  out[6] = static_cast<char>('0' + g.d / 10 % 10);
  out[7] = static_cast<char>('0' + g.d % 10);
  const int mag = g.exponent < 0 ? -g.exponent : g.exponent;
  out[9] = g.exponent < 0 ? '-' : '+';
  out[10] = static_cast<char>('0' + mag / 10);
  out[11] = static_cast<char>('0' + mag % 10);
  return end;
}

}  // namespace text
