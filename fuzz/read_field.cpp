// Fuzz target: integer, real and word reads of one 32-character field, and
// the renderings of what they read.
//
// Input: up to 32 bytes form the field (blank-padded to 32); 4 more bytes,
// when present, are taken as the bits of a float for the e12.3 rendering.
// The whole input, of any length, is also read as one text.
//
// Checked:
// - a text of any length reads exactly as its first 32 characters do;
// - the three reads agree on a blank field, on a slash or semicolon, and on
//   repeat counts; a failed read or one without value leaves the target alone;
// - an integer read gives exactly what std::from_chars gives for a plain
//   decimal integer, and any integer read gives a real read of the same value;
// - a real read of a plain decimal number gives exactly what std::from_chars
//   gives (out of range: an infinity or a zero of the number's sign); the
//   other forms of a real (D and Q exponents, 2.5-1, .5, 5.) give what the
//   same number written plainly gives; inf, infinity and nan(...) give their
//   values; anything else is a failure;
// - a word is the first 8 characters of the value, blank-padded, or of a
//   quoted text with doubled quotes standing for one;
// - i16, i4, i3, i2, i1 and i2.2 are exactly w characters and agree with
//   printf; e12.3 is exactly 12 characters and its digits are the value
//   rounded by printf to three significant digits.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/field_read.hpp"
#include "text/render.hpp"

namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' || c == ';';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value's characters after the leading blanks, tabs and CRs and after a
// repeat count, or empty when there is none (blank field, slash, bad count).
std::string_view value_text(std::string_view f) {
  std::size_t i = f.find_first_not_of(" \t\r");
  if (i == std::string_view::npos) return {};
  std::size_t j = i;
  while (j < f.size() && is_digit(f[j])) ++j;
  if (j > i && j < f.size() && f[j] == '*') i = j + 1;
  std::size_t end = i;
  while (end < f.size() && !is_separator(f[end])) ++end;
  return f.substr(i, end - i);
}

// Where the value proper starts: after leading blanks, tabs and CRs and a
// repeat count.
std::size_t value_start(std::string_view f) {
  std::size_t i = f.find_first_not_of(" \t\r");
  std::size_t j = i;
  while (j < f.size() && is_digit(f[j])) ++j;
  if (j > i && j < f.size() && f[j] == '*') i = j + 1;
  return i;
}

// A plain decimal number: [+-] digits [. digits] [e [+-] digits], or with the
// point first; nothing else.
bool plain_decimal(std::string_view v, bool integer_only) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  if (!integer_only && i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (!integer_only && i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < v.size() && is_digit(v[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == v.size();
}

// The real forms beyond plain decimals: exponent letters D and Q, an
// exponent given by a bare sign (2.5-1), a point with digits on one side
// only. Returns the same number as a plain decimal, or false when the value
// is no number of these forms.
bool as_plain_decimal(std::string_view v, std::string& plain) {
  plain.clear();
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) plain += v[i++];
  std::size_t digits = 0;
  bool point = false;
  while (i < v.size() && (is_digit(v[i]) || (v[i] == '.' && !point))) {
    if (v[i] == '.') {
      point = true;
    } else {
      ++digits;
    }
    plain += v[i++];
  }
  if (digits == 0) return false;
  if (i == v.size()) return true;
  const char c = v[i];
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q')
    ++i;
  else if (c != '+' && c != '-')
    return false;
  plain += 'e';
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) plain += v[i++];
  std::size_t exp_digits = 0;
  while (i < v.size() && is_digit(v[i])) plain += v[i++], ++exp_digits;
  return exp_digits > 0 && i == v.size();
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return r;
}

// The word of a quoted value: up to the matching quote, a doubled quote
// standing for one; false when the closing quote is followed by more.
bool quoted_word(std::string_view f, std::size_t start, std::string& word) {
  const char q = f[start];
  word.clear();
  std::size_t i = start + 1;
  while (i < f.size()) {
    if (f[i] == q) {
      if (i + 1 < f.size() && f[i + 1] == q) {
        word += q;
        i += 2;
        continue;
      }
      return i + 1 == f.size() || is_separator(f[i + 1]);
    }
    word += f[i++];
  }
  return true;  // no closing quote: the word runs to the end of the field
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string hex(float f) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "%08x", bits(f));
  return buf;
}

void check_integer_renderings(std::int32_t v) {
  const int widths[] = {16, 4, 3, 2, 1};
  for (int w : widths) {
    char out[32];
    std::memset(out, '#', sizeof out);
    char* end = text::render_integer(out, w, v);
    FUZZ_CHECK(end == out + w, "i" + std::to_string(w) + " width");
    char want[32];
    int n = std::snprintf(want, sizeof want, "%*d", w, v);
    std::string expected =
        n > w ? std::string(static_cast<std::size_t>(w), '*') : std::string(want, static_cast<std::size_t>(n));
    FUZZ_CHECK(
        std::string_view(out, static_cast<std::size_t>(w)) == expected,
        "i" + std::to_string(w) + " of " + std::to_string(v) + " is " + fuzz::show({out, static_cast<std::size_t>(w)}));
    FUZZ_CHECK(out[w] == '#', "i" + std::to_string(w) + " wrote past its width");
  }
  char out[8];
  std::memset(out, '#', sizeof out);
  char* end = text::render_integer(out, 2, v, 2);
  FUZZ_CHECK(end == out + 2 && out[2] == '#', "i2.2 width");
  char want[32];
  (void)std::snprintf(want, sizeof want, "%02d", v);
  std::string expected = (v < 0 || v > 99) ? "**" : std::string(want);
  FUZZ_CHECK(std::string_view(out, 2) == expected, "i2.2 of " + std::to_string(v));
}

void check_e12_3(float v) {
  char out[16];
  std::memset(out, '#', sizeof out);
  char* end = text::render_e12_3(out, v);
  FUZZ_CHECK(end == out + 12 && out[12] == '#', "e12.3 width for " + hex(v));
  const std::string_view got(out, 12);
  std::string expected;
  if (std::isnan(v)) {
    expected = "         NaN";
  } else if (std::isinf(v)) {
    expected = v > 0 ? "    Infinity" : "   -Infinity";
  } else {
    char digits[3] = {'0', '0', '0'};
    int exponent = 0;
    if (v != 0.0f) {
      // printf rounds the exact binary value, ties to even.
      char buf[32];
      (void)std::snprintf(buf, sizeof buf, "%.2e", static_cast<double>(std::fabs(v)));
      digits[0] = buf[0];
      digits[1] = buf[2];
      digits[2] = buf[3];
      exponent = static_cast<int>(std::strtol(buf + 5, nullptr, 10)) + 1;
    }
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "  %c0.%c%c%cE%c%02d", std::signbit(v) ? '-' : ' ', digits[0], digits[1],
                        digits[2], exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    expected = buf;
  }
  FUZZ_CHECK(got == expected, "e12.3 of " + hex(v) + " is " + fuzz::show(got) + ", expected " + fuzz::show(expected));
}

// The reads look at the first kMaxReadLength characters of a text of any
// length, and at nothing beyond them.
void check_read_limit(std::string_view whole) {
  const std::string_view head = whole.substr(0, text::kMaxReadLength);
  const std::string where = " for " + fuzz::show(whole);
  std::int32_t i_whole = 7, i_head = 7;
  float r_whole = 1.5f, r_head = 1.5f;
  text::Word w_whole, w_head;
  FUZZ_CHECK(text::scan_integer(whole, i_whole) == text::scan_integer(head, i_head) && i_whole == i_head,
             "integer beyond the limit" + where);
  FUZZ_CHECK(text::scan_real(whole, r_whole) == text::scan_real(head, r_head) && bits(r_whole) == bits(r_head),
             "real beyond the limit" + where);
  FUZZ_CHECK(text::scan_word(whole, w_whole) == text::scan_word(head, w_head) && w_whole == w_head,
             "word beyond the limit" + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_read_limit(std::string_view(reinterpret_cast<const char*>(data), size));
  char field[32];
  std::memset(field, ' ', sizeof field);
  const std::size_t n = size < 32 ? size : 32;
  std::memcpy(field, data, n);
  const std::string_view f(field, 32);
  if (size >= 36) {
    float raw;
    std::memcpy(&raw, data + 32, sizeof raw);
    check_e12_3(raw);
  }

  const std::int32_t int_before = 0x5a5a5a5a;
  const float real_before = -1234.5f;
  text::Word word_before = text::make_word("@before@");
  std::int32_t i = int_before;
  float r = real_before;
  text::Word w = word_before;
  const text::ReadStatus si = text::scan_integer(f, i);
  const text::ReadStatus sr = text::scan_real(f, r);
  const text::ReadStatus sw = text::scan_word(f, w);
  const std::string where = " for " + fuzz::show(f);

  // Targets change only with a value.
  if (si != text::ReadStatus::value) FUZZ_CHECK(i == int_before, "integer target changed" + where);
  if (sr != text::ReadStatus::value) FUZZ_CHECK(bits(r) == bits(real_before), "real target changed" + where);
  if (sw != text::ReadStatus::value) FUZZ_CHECK(w == word_before, "word target changed" + where);
  for (text::ReadStatus s : {si, sr, sw}) {
    if (text::is_failure(s)) FUZZ_CHECK(!text::read_message(s).empty(), "failure without message" + where);
  }

  // The common start decides alike for all three.
  const std::size_t first = f.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    FUZZ_CHECK(si == text::ReadStatus::end_of_file && sr == si && sw == si, "blank field" + where);
    return 0;
  }
  if (f[first] == '/' || f[first] == ';') {
    FUZZ_CHECK(si == text::ReadStatus::no_value && sr == si && sw == si, "slash or semicolon" + where);
    return 0;
  }
  for (text::ReadStatus s :
       {text::ReadStatus::no_value, text::ReadStatus::zero_repeat, text::ReadStatus::repeat_overflow}) {
    if (si == s || sr == s || sw == s) {
      FUZZ_CHECK(si == s && sr == s && sw == s, "repeat count" + where);
      return 0;
    }
  }
  if (si == text::ReadStatus::end_of_file || sr == text::ReadStatus::end_of_file ||
      sw == text::ReadStatus::end_of_file) {
    FUZZ_CHECK(false, "end of file on a field that is not blank" + where);
  }

  const std::string_view v = value_text(f);

  // Integers.
  if (plain_decimal(v, true)) {
    std::string_view digits = v[0] == '+' ? v.substr(1) : v;
    std::int64_t want = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
    const bool fits = ec == std::errc() && want >= INT32_MIN && want <= INT32_MAX;
    if (fits) {
      FUZZ_CHECK(si == text::ReadStatus::value && i == want, "integer " + std::to_string(i) + where);
    } else {
      FUZZ_CHECK(si == text::ReadStatus::integer_overflow, "integer overflow expected" + where);
    }
  } else if (si == text::ReadStatus::value || si == text::ReadStatus::integer_overflow) {
    FUZZ_CHECK(false, "an integer read of a value that is not an integer" + where);
  }
  if (si == text::ReadStatus::value) {
    check_integer_renderings(i);
    FUZZ_CHECK(sr == text::ReadStatus::value && r == static_cast<float>(i), "integer and real reads differ" + where);
  }

  // Reals.
  std::string plain;
  const std::string word = lower(v[0] == '+' || v[0] == '-' ? v.substr(1) : v);
  if (as_plain_decimal(v, plain)) {
    FUZZ_CHECK(plain_decimal(plain, false), "rewritten form " + plain);
    const bool negative = plain[0] == '-';
    std::string_view body = (plain[0] == '+' || plain[0] == '-') ? std::string_view(plain).substr(1) : plain;
    float want = 0.0f;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), want, std::chars_format::general);
    FUZZ_CHECK(p == body.data() + body.size() || ec != std::errc(), "from_chars stopped early" + where);
    if (ec == std::errc::result_out_of_range) {
      // Beyond the float range: strtod tells overflow (at least 1, or
      // infinite) from underflow (below 1, or zero).
      want = std::strtod(std::string(body).c_str(), nullptr) >= 1.0 ? INFINITY : 0.0f;
    }
    if (negative) want = -want;
    FUZZ_CHECK(sr == text::ReadStatus::value && bits(r) == bits(want),
               "real " + hex(r) + ", from_chars " + hex(want) + " of " + plain + where);
  } else if (word == "inf" || word == "infinity") {
    FUZZ_CHECK(sr == text::ReadStatus::value && std::isinf(r) && std::signbit(r) == (v[0] == '-'), "infinity" + where);
  } else if (word.starts_with("nan") &&
             (word.size() == 3 || (word[3] == '(' && word.back() == ')' && word.find(')') == word.size() - 1))) {
    FUZZ_CHECK(sr == text::ReadStatus::value && bits(r) == (v[0] == '-' ? 0xFFC00000u : 0x7FC00000u),
               "NaN " + hex(r) + where);
  } else {
    FUZZ_CHECK(text::is_failure(sr), "a real read of something that is no real gave " + hex(r) + where);
    // A mantissa that is a lone point has its own message.
    const std::string_view body = (v[0] == '+' || v[0] == '-') ? v.substr(1) : v;
    if (!body.empty() && body[0] == '.' && (body.size() == 1 || (!is_digit(body[1]) && body[1] != '.'))) {
      FUZZ_CHECK(sr == text::ReadStatus::bad_real_point, "a point without digits" + where);
    }
  }
  if (sr == text::ReadStatus::value) check_e12_3(r);

  // Words.
  const std::size_t start = value_start(f);
  if (f[start] == '\'' || f[start] == '"') {
    std::string qw;
    if (quoted_word(f, start, qw)) {
      FUZZ_CHECK(sw == text::ReadStatus::value && w == text::make_word(qw),
                 "quoted word " + fuzz::show(w.view()) + where);
    } else {
      FUZZ_CHECK(sw == text::ReadStatus::bad_string, "quote followed by more" + where);
    }
  } else {
    FUZZ_CHECK(sw == text::ReadStatus::value && w == text::make_word(v), "word " + fuzz::show(w.view()) + where);
  }
  return 0;
}
