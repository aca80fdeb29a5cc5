#include "text/field_read.hpp"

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

// The common start of every read: skips leading blanks, tabs and CRs, handles
// an empty field, a slash or semicolon, and a repeat count. On success `pos`
// is the first character of the value proper.
ReadStatus start_value(std::string_view f, std::size_t& pos) {
  std::size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r')) ++i;
  if (i == f.size()) return ReadStatus::end_of_file;
  if (f[i] == '/' || f[i] == ';' || f[i] == ',') return ReadStatus::no_value;

  std::size_t j = i;
  std::int64_t repeat = 0;
  while (j < f.size() && is_digit(f[j])) {
    if (repeat <= kMaxRepeat) repeat = repeat * 10 + (f[j] - '0');
    ++j;
  }
  if (j > i && j < f.size() && f[j] == '*') {
    if (repeat == 0) return ReadStatus::zero_repeat;
    if (repeat > kMaxRepeat) return ReadStatus::repeat_overflow;
    ++j;
    if (j == f.size() || is_separator(f[j])) return ReadStatus::no_value;
    i = j;
  }
  pos = i;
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

constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A significand of at most 24 bits times a power of ten of at most 10 is one
// correctly rounded float operation on two exact floats.
bool convert_short(std::uint64_t significand, std::int64_t e10, bool negative, float& target) {
  if (significand > (1u << 24) || e10 < -10 || e10 > 10) return false;
  const float m = static_cast<float>(significand);
  const float value = e10 < 0 ? m / kPow10f[-e10] : m * kPow10f[e10];
  target = negative ? -value : value;
  return true;
}

// The forms that monthly files hold by the million, [-]digits[.digits] with
// an optional E exponent, at most 19 digits in all (leading zeros included,
// so the significand cannot overflow): read in one pass. False (target
// untouched) for anything else, which the full reader takes.
bool scan_plain_real(std::string_view f, float& target) {
  const char* p = f.data();
  const char* const end = p + f.size();
  while (p < end && *p == ' ') ++p;
  if (p == end) return false;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t significand = 0;
  int digits = 0, fraction = 0;
  // Takes a run of digits into the significand; false past 19 digits.
  auto take_digits = [&](bool after_point) {
    const char* const first = p;
    for (; p < end && is_digit(*p); ++p) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    const int n = static_cast<int>(p - first);
    digits += n;
    fraction += after_point ? n : 0;
    return digits <= 19;
  };
  const char* const first = p;
  if (!take_digits(false)) return false;
  bool any_digit = p != first;
  if (p < end && *p == '.') {
    const char* const first_after = ++p;
    if (!take_digits(true)) return false;
    any_digit = any_digit || p != first_after;
  }
  if (!any_digit) return false;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
    const char* const exp_first = p;
    while (p < end && is_digit(*p) && p - exp_first < 3) exponent = exponent * 10 + (*p++ - '0');
    if (p == exp_first) return false;
    if (exp_negative) exponent = -exponent;
  }
  if (p < end && !is_separator(*p)) return false;  // a repeat count, a D exponent, ...
  return convert_short(significand, exponent - fraction, negative, target);
}

// [+|-]digits of at most 10 digits ending at a separator, within the 32-bit
// range: the form of almost every integer field, read in one pass. False
// (target untouched) for anything else, which the full reader takes.
bool scan_plain_integer(std::string_view f, std::int32_t& target) {
  const char* p = f.data();
  const char* const end = p + f.size();
  while (p < end && *p == ' ') ++p;
  if (p == end) return false;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const first = p;
  std::uint64_t magnitude = 0;
  for (; p < end && is_digit(*p) && p - first < 10; ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p == first || (p < end && !is_separator(*p))) return false;  // a repeat count, a letter, ...
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
  target = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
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

ReadStatus scan_integer(std::string_view f, std::int32_t& target) {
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

ReadStatus scan_real(std::string_view f, float& target) {
  if (scan_plain_real(f, target)) return ReadStatus::value;
  std::size_t i = 0;
  bool negative = false;
  ReadStatus st = start_signed_value(f, i, negative);
  if (st != ReadStatus::value) return st;
  // Mantissa: digits with at most one decimal point. Its significant digits
  // are gathered as an integer for the fast conversion below.
  const std::size_t mant_begin = i;
  std::size_t digits = 0, point = std::string_view::npos;
  std::uint64_t significand = 0;
  int significant = 0, after_point = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (is_digit(c)) {
      ++digits;
      if (significant < 19 && (significant > 0 || c != '0')) {
        significand = significand * 10 + static_cast<std::uint64_t>(c - '0');
        ++significant;
        if (point != std::string_view::npos) ++after_point;
      } else if (significant > 0) {
        ++significant;  // beyond 19 digits: the slow path converts
      } else if (point != std::string_view::npos) {
        ++after_point;  // a leading zero after the point
      }
    } else if (c == '.') {
      if (point != std::string_view::npos) return ReadStatus::bad_real;
      point = i;
    } else {
      break;
    }
    ++i;
  }
  const std::size_t mant_end = i;
  if (digits == 0) {
    if (point != std::string_view::npos) return ReadStatus::bad_real_point;
    if (i < f.size() && !is_separator(f[i])) return scan_real_word(f, i, negative, target);
    return ReadStatus::bad_real;
  }

  // Exponent: a letter with an optional sign, or a bare sign; then digits.
  bool exp_negative = false;
  std::int64_t exponent = 0;
  if (i < f.size() && !is_separator(f[i])) {
    char c = f[i];
    bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
    if (!letter && c != '+' && c != '-') return ReadStatus::bad_real;
    if (letter) ++i;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
      exp_negative = f[i] == '-';
      ++i;
    }
    std::size_t exp_first = i;
    while (i < f.size() && is_digit(f[i])) {
      if (exponent < 1000000) exponent = exponent * 10 + (f[i] - '0');
      ++i;
    }
    if (i == exp_first || !at_end(f, i)) return ReadStatus::bad_real;
  }

  if (significant <= 19 &&
      convert_short(significand, (exp_negative ? -exponent : exponent) - after_point, negative, target)) {
    return ReadStatus::value;
  }

  // The decimal number, rewritten in the form the standard conversion reads.
  char buf[64];
  std::size_t n = 0;
  for (std::size_t k = mant_begin; k < mant_end; ++k) buf[n++] = f[k];
  if (exponent > 99999) exponent = 99999;  // beyond any float at either end
  buf[n++] = 'e';
  if (exp_negative) buf[n++] = '-';
  auto [end_exp, ec_exp] = std::to_chars(buf + n, buf + sizeof buf, exponent);
  (void)ec_exp;
  n = static_cast<std::size_t>(end_exp - buf);

  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(buf, buf + n, value, std::chars_format::scientific);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: the decimal exponent of the leading significant
    // digit tells overflow from underflow.
    std::int64_t before_point = 0, index = 0, first_nonzero = -1;
    bool seen_point = false;
    for (std::size_t k = mant_begin; k < mant_end; ++k) {
      if (f[k] == '.') {
        seen_point = true;
        continue;
      }
      if (first_nonzero < 0 && f[k] != '0') first_nonzero = index;
      ++index;
      if (!seen_point) ++before_point;
    }
    std::int64_t lead = before_point - 1 - first_nonzero + (exp_negative ? -exponent : exponent);
    value = lead > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return ReadStatus::bad_real;
  }
  target = negative ? -value : value;
  return ReadStatus::value;
}

ReadStatus scan_word(std::string_view f, Word& target) {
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
