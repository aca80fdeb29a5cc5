/*
 * Writes numbers as text in the usual notation or in one of several rarer ones that a reader must
 * also accept. Each writer starts at p, adds no terminating zero and returns the position after
 * its last character, so calls can be chained. The caller provides the room.
 */
#include "sample/notation.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sample {
namespace {

// Indexed by the number of decimals, which must therefore be 0 to 9.
constexpr long long kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

char* write_scientific(char* p, double v, int digits, char letter) {
  char* end = std::to_chars(p, p + kMaxNumberChars, v, std::chars_format::scientific, digits).ptr;
  for (char* q = p; q != end; ++q)
    if (*q == 'e') *q = letter;
  return end;
}

// Scientific notation with the exponent as short as possible: 1.2346e1, or
// without the letter, the sign alone marking the exponent: 1.2346+1.
char* write_short_exponent(char* p, double v, int digits, bool with_letter) {
  char tmp[kMaxNumberChars];
  char* end = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific, digits).ptr;
  char* e = tmp;
  while (e != end && *e != 'e') ++e;
  for (char* q = tmp; q != e; ++q) *p++ = *q;
  int exponent = 0;  // to_chars writes e, a sign and at least two digits
  // Skipping the letter and the sign leaves only digits, so the leading zero is lost: 1.2346e+01
  // yields 1.
  std::from_chars(e + 2, end, exponent);
  if (e[1] == '-') exponent = -exponent;
  if (with_letter) {
    *p++ = 'e';
    // After a letter a plus can be left out; without one, the sign is needed to separate the
    // exponent from the digits.
    if (exponent < 0) *p++ = '-';
  } else {
    *p++ = exponent < 0 ? '-' : '+';
  }
  return write_int(p, std::abs(exponent));
}

char* write_common(char* p, double v, int sci_digits) {
  if (v == 0.0) {
    *p = '0';
    return p + 1;
  }
  // Four decimals would cost small values their digits: 0.00012 would become 0.0001. Below 0.1 the
  // scientific form is used instead.
  if (v >= 0.1) return write_fixed(p, v, 4, true);
  return write_scientific(p, v, sci_digits, 'e');
}

}  // namespace

char* write_int(char* p, long long v) { return std::to_chars(p, p + kMaxNumberChars, v).ptr; }

char* write_fixed(char* p, double v, int decimals, bool trim) {
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  const long long scale = kPow10[decimals];
  // Rounding the scaled number as a whole lets a carry reach the integer part: 1.99996 with four
  // decimals becomes 20000, written as 2 when trimmed.
  const long long u = std::llround(v * static_cast<double>(scale));
  p = write_int(p, u / scale);
  long long frac = u % scale;
  int digits = decimals;
  if (trim) {
    while (digits > 0 && frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
  }
  if (digits == 0) return p;
  *p++ = '.';
  // Filled from the right so that leading zeros survive: 3.05 leaves frac 5 with two digits,
  // written as 05.
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  return p + digits;
}

// The caller's pick selects the notation, so equal arguments give equal text. Zero is handled
// first and has just two rare spellings.
char* write_value(char* p, double v, int sci_digits, bool rare, std::uint32_t pick) {
  if (!rare) return write_common(p, v, sci_digits);
  if (v == 0.0) {
    const char* text = pick % 2 ? "0.0" : "0.";
    while (*text) *p++ = *text++;
    return p;
  }
  switch (pick % 8) {
    case 0: return write_scientific(p, v, 4, 'E');
    case 1: return write_scientific(p, v, 4, 'D');
    case 2: *p++ = '+'; return write_common(p, v, sci_digits);
    case 3:
      if (v < 1.0) {
        char* end = write_fixed(p, v, 4, false);
        if (p[0] != '0') return end;                     // rounded up to 1.0000
        for (char* q = p; q + 1 != end; ++q) *q = q[1];  // .8123
        return end - 1;
      }
      // From 1 up, the value is rounded to an integer and keeps a bare point: 12.3 becomes 12.
      // with nothing after it.
      p = write_fixed(p, v, 0, false);
      *p++ = '.';
      return p;
    // The shortest text that reads back as the same float, so the number of digits varies.
    case 4: return std::to_chars(p, p + kMaxNumberChars, static_cast<float>(v)).ptr;
    case 5: *p++ = ' '; return write_common(p, v, sci_digits);
    case 6: return write_short_exponent(p, v, 4, false);
    default: return write_short_exponent(p, v, 4, true);
  }
}

}  // namespace sample
