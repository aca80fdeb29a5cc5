// One-pass lexers for the plainest written numbers, the form of almost every
// number the tool reads:
//
// - integers: [+|-]digits, at most 10 digits, within the 32-bit range;
// - reals: [+|-]digits[.digits][(e|E)[+|-]digits], at most 19 digits in the
//   mantissa (leading zeros included), a significand of at most 2^24, at most
//   3 exponent digits and a decimal exponent (exponent minus digits after the
//   point) within +-10.
//
// A real of this form is the very float the full reader gives: the
// significand and 10^|e| are both floats exactly, so one float multiplication
// or division, correctly rounded by IEEE, gives the nearest float (ties to
// even).
//
// Each lexer reads from p (never past end) and returns the position after the
// number, or nullptr (target untouched) when what stands there does not begin
// with a number of that form. What follows the number is the caller's to
// judge: a digit right after 10 integer digits or 3 exponent digits, a second
// point, a letter, are left there, not read.
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

namespace text::plain {

// Float arithmetic must be carried out in float: the exact conversion rests
// on one correctly rounded float operation.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

// At most 19 digits are gathered: 10^19 < 2^64, so the significand never
// overflows.
inline constexpr int kMaxDigits = 19;
static_assert(std::numeric_limits<std::uint64_t>::digits10 >= kMaxDigits);

// Every integer up to 2^24 is a float exactly (24-bit significand).
inline constexpr std::uint64_t kMaxExactSignificand = std::uint64_t{1} << std::numeric_limits<float>::digits;

// 10^k = 5^k * 2^k is a float exactly while 5^k fits the 24-bit significand:
// 5^10 = 9765625 < 2^24 < 5^11.
inline constexpr int kMaxExactPower = 10;
static_assert(9765625 < kMaxExactSignificand && 48828125 > kMaxExactSignificand);
inline constexpr float kPow10f[kMaxExactPower + 1] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                      1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline const char* lex_integer(const char* p, const char* end, std::int32_t& target) {
  if (p == end) return nullptr;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const first = p;
  std::uint64_t magnitude = 0;
  for (; p < end && is_digit(*p) && p - first < 10; ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p == first || magnitude > (negative ? 2147483648u : 2147483647u)) return nullptr;
  target = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
  return p;
}

inline const char* lex_real(const char* p, const char* end, float& target) {
  if (p == end) return nullptr;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const first = p;
  std::uint64_t significand = 0;
  for (; p < end && is_digit(*p); ++p) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
  if (p == first) return nullptr;  // a blank, a point first, a word, ...
  int digits = static_cast<int>(p - first);
  int point_shift = 0;
  if (p < end && *p == '.') {
    const char* const after_point = ++p;
    for (; p < end && is_digit(*p); ++p) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    point_shift = static_cast<int>(p - after_point);
    digits += point_shift;
  }
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exp_negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const exp_first = p;
    for (; p < end && is_digit(*p) && p - exp_first < 3; ++p) exponent = exponent * 10 + (*p - '0');
    if (p == exp_first) return nullptr;
    if (exp_negative) exponent = -exponent;
  }
  if (digits > kMaxDigits || significand > kMaxExactSignificand) return nullptr;
  const int e10 = exponent - point_shift;
  if (e10 < -kMaxExactPower || e10 > kMaxExactPower) return nullptr;
  const float m = static_cast<float>(significand);
  const float value = e10 < 0 ? m / kPow10f[-e10] : m * kPow10f[e10];
  target = negative ? -value : value;
  return p;
}

}  // namespace text::plain
