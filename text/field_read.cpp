#include "text/field_read.hpp"

#include "text/plain_number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace text {

namespace {

constexpr std::int64_t kMaxRepeat = 200000000;

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' || c == ';';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters a read looks at.
std::string_view readable(std::string_view f) { return f.substr(0, kMaxReadLength); }

// The common start of every read: skips leading blanks, tabs and CRs, handles
// an empty field, a slash or semicolon, and a repeat count. On success `pos`
// is the first character of the value proper.
// Inlined: it runs before every number of the monthly files.
[[gnu::always_inline]] inline ReadStatus start_value(std::string_view f, std::size_t& pos) {
  std::size_t i = 0;
  while (i < f.size() && f[i] <= ' ' && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r')) ++i;
  if (i == f.size()) return ReadStatus::end_of_file;
  const char first = f[i];
  if (first == '/' || first == ';' || first == ',') return ReadStatus::no_value;
  pos = i;
  // Only a run of digits followed by '*' is a repeat count; the digits are
  // counted only then, so that a plain number costs one look at each digit.
  if (!is_digit(first)) return ReadStatus::value;
  std::size_t j = i + 1;
  while (j < f.size() && is_digit(f[j])) ++j;
  if (j == f.size() || f[j] != '*') return ReadStatus::value;

  std::int64_t repeat = 0;
  for (std::size_t k = i; k < j && repeat <= kMaxRepeat; ++k) repeat = repeat * 10 + (f[k] - '0');
  if (repeat == 0) return ReadStatus::zero_repeat;
  if (repeat > kMaxRepeat) return ReadStatus::repeat_overflow;
  ++j;
  if (j == f.size() || is_separator(f[j])) return ReadStatus::no_value;
  pos = j;
  return ReadStatus::value;
}

// The common start followed by an optional sign, for numbers.
ReadStatus start_signed_value(std::string_view f, std::size_t& pos, bool& negative) {
  const ReadStatus st = start_value(f, pos);
  if (st == ReadStatus::value && (f[pos] == '+' || f[pos] == '-')) {
    negative = f[pos] == '-';
    ++pos;
  }
  return st;
}

bool at_end(std::string_view f, std::size_t i) { return i == f.size() || is_separator(f[i]); }

bool equal_nocase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// inf, infinity, nan and nan(...) in any case, ending at a separator.
ReadStatus scan_real_word(std::string_view f, std::size_t i, bool negative, float& target) {
  std::size_t end = i;
  while (end < f.size() && !is_separator(f[end]) && f[end] != '(') ++end;
  std::string_view word = f.substr(i, end - i);
  if (equal_nocase(word, "inf") || equal_nocase(word, "infinity")) {
    if (end < f.size() && f[end] == '(') return ReadStatus::bad_real;
    target = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return ReadStatus::value;
  }
  if (equal_nocase(word, "nan")) {
    if (end < f.size() && f[end] == '(') {
      std::size_t k = end + 1;
      while (k < f.size() && f[k] != ')' && !is_separator(f[k])) ++k;
      if (k == f.size() || f[k] != ')') return ReadStatus::bad_real;
      end = k + 1;
      if (!at_end(f, end)) return ReadStatus::bad_real;
    }
    std::uint32_t bits = negative ? 0xFFC00000u : 0x7FC00000u;
    std::memcpy(&target, &bits, sizeof target);
    return ReadStatus::value;
  }
  return ReadStatus::bad_real;
}

// ---------------------------------------------------------------- reals
//
// A real is read in two stages. The lexer walks the field once and gives a
// DecimalNumber (sign, significant digits, decimal exponent) or a special
// value; the conversion then rounds that number to a float, exactly by one
// float operation where it can, else through std::from_chars.

// At most kMaxGatheredDigits significant digits are gathered (the
// significand never overflows); a number with more goes to std::from_chars.
// For |k| <= kMaxExactPower, significand * 10^k and significand / 10^k are
// single operations on two exact floats (text/plain_number.hpp), and IEEE
// rounds each correctly: the result is the nearest float, ties to even.
constexpr int kMaxGatheredDigits = plain::kMaxDigits;
using plain::kMaxExactPower;
using plain::kMaxExactSignificand;
using plain::kPow10f;

// A decimal number as written, after the lexer.
struct DecimalNumber {
  bool negative = false;
  std::uint64_t significand = 0;  // the significant digits, while there are at most kMaxGatheredDigits
  int significant = 0;            // how many significant digits the number has
  std::int64_t exponent = 0;      // the exponent as written (held below 10^6)
  int point_shift = 0;            // digits after the point
  std::int64_t lead = 0;          // decimal exponent of the leading significant digit
  std::string_view mantissa;      // digits and point as written
};

// The exponent of a number too long for the gathered digits, for the text
// that std::from_chars reads: beyond every float at either end.
constexpr std::int64_t kMaxWrittenExponent = 99999;
constexpr std::int64_t kExponentCap = 1000000;

// What the lexer found.
enum class Lexed : std::uint8_t { number, special };

// Lexes a real from f[pos], the value proper (after start_value): sign,
// mantissa and exponent into `d`, or one of the words inf, infinity, nan and
// nan(...), set into `special` directly.
inline ReadStatus lex_real(std::string_view f, std::size_t pos, DecimalNumber& d, float& special, Lexed& found) {
  const char* p = f.data() + pos;
  const char* const end = f.data() + f.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';

  // Mantissa: digits with at most one decimal point. Leading zeros are not
  // significant. The digits are gathered without a check: past
  // kMaxGatheredDigits the significand is meaningless and not used.
  const char* const mant_begin = p;
  std::uint64_t significand = 0;
  for (; p < end && *p == '0'; ++p) {
  }
  const char* first_significant = p;
  for (; p < end && is_digit(*p); ++p) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
  const int before_point = static_cast<int>(p - mant_begin);
  int leading_zeros = static_cast<int>(first_significant - mant_begin);
  int significant = static_cast<int>(p - first_significant);
  int point_shift = 0;
  const bool point = p < end && *p == '.';
  if (point) {
    const char* const after_point = ++p;
    if (significant == 0) {
      for (; p < end && *p == '0'; ++p) {
      }
      leading_zeros += static_cast<int>(p - after_point);
    }
    first_significant = p;
    for (; p < end && is_digit(*p); ++p) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    significant += static_cast<int>(p - first_significant);
    point_shift = static_cast<int>(p - after_point);
    if (p < end && *p == '.') return ReadStatus::bad_real;  // a second point, also right after the first
  }
  const std::size_t mant_size = static_cast<std::size_t>(p - mant_begin);
  if (mant_size == (point ? 1u : 0u)) {  // no digit
    if (point) return ReadStatus::bad_real_point;
    if (p < end && !is_separator(*p)) {
      found = Lexed::special;
      return scan_real_word(f, static_cast<std::size_t>(p - f.data()), negative, special);
    }
    return ReadStatus::bad_real;
  }

  // Exponent: a letter (E, D or Q) with an optional sign, or a bare sign;
  // then digits, up to a separator.
  std::int64_t exponent = 0;
  if (p < end && !is_separator(*p)) {
    const char c = *p;
    const bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
    if (!letter && c != '+' && c != '-') return ReadStatus::bad_real;
    if (letter) ++p;
    bool exp_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    const char* const exp_first = p;
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
    }
    if (p == exp_first || (p < end && !is_separator(*p))) return ReadStatus::bad_real;
    if (exp_negative) exponent = -exponent;
  }
  d.negative = negative;
  d.significand = significand;
  d.significant = significant;
  d.exponent = exponent;
  d.point_shift = point_shift;
  d.lead = before_point - 1 - leading_zeros + exponent;
  d.mantissa = std::string_view(mant_begin, mant_size);
  found = Lexed::number;
  return ReadStatus::value;
}

// The exact short conversion: false when the number is beyond it.
bool convert_short(const DecimalNumber& d, float& target) {
  if (d.significant > kMaxGatheredDigits || d.significand > kMaxExactSignificand) return false;
  const std::int64_t e10 = d.exponent - d.point_shift;
  if (e10 < -kMaxExactPower || e10 > kMaxExactPower) return false;
  const float m = static_cast<float>(d.significand);
  const float value = e10 < 0 ? m / kPow10f[-e10] : m * kPow10f[e10];
  target = d.negative ? -value : value;
  return true;
}

// Any other number: the mantissa as written and the exponent, rounded by
// std::from_chars; beyond the float range an infinity or a zero by the
// exponent of the leading digit.
ReadStatus convert_long(const DecimalNumber& d, float& target) {
  // The mantissa lies within the characters read; then 'e' and at most six
  // characters of the exponent (-99999).
  char buf[kMaxReadLength + 8];
  if (d.mantissa.size() > kMaxReadLength) return ReadStatus::bad_real;  // never: the reads are bounded
  std::memcpy(buf, d.mantissa.data(), d.mantissa.size());
  std::size_t n = d.mantissa.size();
  buf[n++] = 'e';
  const std::int64_t e = d.exponent < -kMaxWrittenExponent  ? -kMaxWrittenExponent
                         : d.exponent > kMaxWrittenExponent ? kMaxWrittenExponent
                                                            : d.exponent;
  const auto written = std::to_chars(buf + n, buf + sizeof buf, e);
  float value = 0.0f;
  const auto read = std::from_chars(buf, written.ptr, value, std::chars_format::scientific);
  if (read.ec == std::errc::result_out_of_range) {
    value = d.lead > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (read.ec != std::errc()) {
    return ReadStatus::bad_real;
  }
  target = d.negative ? -value : value;
  return ReadStatus::value;
}

// A plain integer (text/plain_number.hpp) after leading blanks, ending at a
// separator: the form of almost every integer field, read in one pass. False
// (target untouched) for anything else, which the full reader takes.
bool scan_plain_integer(std::string_view f, std::int32_t& target) {
  const char* p = f.data();
  const char* const end = p + f.size();
  while (p < end && *p == ' ') ++p;
  std::int32_t value;
  p = plain::lex_integer(p, end, value);
  if (!p || (p < end && !is_separator(*p))) return false;  // a repeat count, a letter, ...
  target = value;
  return true;
}

// A plain real (text/plain_number.hpp) ending at a separator: the form of
// almost every value of the monthly files, read in one pass. It gives the
// very float of the full reader, by the same single correctly rounded
// operation as convert_short. False (target untouched) for anything else,
// which the full reader takes.
bool scan_plain_real(std::string_view f, float& target) {
  const char* const end = f.data() + f.size();
  float value;
  const char* p = plain::lex_real(f.data(), end, value);
  // A repeat count, a second point, a letter, a long exponent: the full reader.
  if (!p || (p < end && !is_separator(*p))) return false;
  target = value;
  return true;
}

}  // namespace

std::string_view read_message(ReadStatus s) {
  switch (s) {
    case ReadStatus::end_of_file: return "End of file";
    case ReadStatus::bad_integer: return "Bad integer for item 1 in list input";
    case ReadStatus::integer_overflow: return "Integer overflow while reading item 1";
    case ReadStatus::bad_real: return "Bad real number in item 1 of list input";
    case ReadStatus::bad_real_point: return "Error during floating point read";
    case ReadStatus::bad_string: return "Invalid string input in item 1";
    case ReadStatus::zero_repeat: return "Zero repeat count in item 1 of list input";
    case ReadStatus::repeat_overflow: return "Repeat count overflow in item 1 of list input";
    case ReadStatus::value:
    case ReadStatus::no_value: break;
  }
  return "";
}

Word make_word(std::string_view s) {
  Word w;
  std::memcpy(w.c, s.data(), s.size() < 8 ? s.size() : 8);
  return w;
}

ReadStatus scan_integer(std::string_view field, std::int32_t& target) {
  const std::string_view f = readable(field);
  if (scan_plain_integer(f, target)) return ReadStatus::value;
  std::size_t i = 0;
  bool negative = false;
  ReadStatus st = start_signed_value(f, i, negative);
  if (st != ReadStatus::value) return st;
  std::size_t first = i;
  std::uint64_t magnitude = 0;
  bool too_large = false;
  while (i < f.size() && is_digit(f[i])) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(f[i] - '0');
    if (magnitude > 2147483648u) too_large = true, magnitude = 2147483649u;
    ++i;
  }
  if (i == first || !at_end(f, i)) return ReadStatus::bad_integer;
  if (too_large || magnitude > (negative ? 2147483648u : 2147483647u)) return ReadStatus::integer_overflow;
  target = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
  return ReadStatus::value;
}

namespace {

// Every other real, by the full reader. Kept apart so that the plain read
// before it runs without the full reader's registers and stack.
[[gnu::noinline]] ReadStatus scan_real_full(std::string_view f, float& target) {
  std::size_t i = 0;
  const ReadStatus st = start_value(f, i);
  if (st != ReadStatus::value) return st;

  DecimalNumber d;
  float special = 0.0f;
  Lexed found = Lexed::number;
  const ReadStatus lexed = lex_real(f, i, d, special, found);
  if (lexed != ReadStatus::value) return lexed;
  if (found == Lexed::special) {
    target = special;
    return ReadStatus::value;
  }
  if (convert_short(d, target)) return ReadStatus::value;
  return convert_long(d, target);
}

}  // namespace

ReadStatus scan_real(std::string_view field, float& target) {
  const std::string_view f = readable(field);
  if (scan_plain_real(f, target)) return ReadStatus::value;
  return scan_real_full(f, target);
}

ReadStatus scan_word(std::string_view field, Word& target) {
  const std::string_view f = readable(field);
  std::size_t i = 0;
  ReadStatus st = start_value(f, i);
  if (st != ReadStatus::value) return st;

  Word w;
  std::size_t n = 0;
  char quote = f[i];
  if (quote == '\'' || quote == '"') {
    ++i;
    while (i < f.size()) {
      if (f[i] == quote) {
        if (i + 1 < f.size() && f[i + 1] == quote) {
          if (n < 8) w.c[n] = quote;
          ++n;
          i += 2;
          continue;
        }
        ++i;  // closing quote
        if (!at_end(f, i)) return ReadStatus::bad_string;
        break;
      }
      if (n < 8) w.c[n] = f[i];
      ++n;
      ++i;
    }
  } else {
    while (i < f.size() && !is_separator(f[i])) {
      if (n < 8) w.c[n] = f[i];
      ++n;
      ++i;
    }
  }
  target = w;
  return ReadStatus::value;
}

}  // namespace text
