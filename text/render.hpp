// Fixed-width renderings of the tool's output.
//
// - iw and iw.m (render_integer): the decimal digits of the magnitude, at
//   least m of them (zero-padded), a "-" for a negative value, right-aligned in
//   w characters; w asterisks when they do not fit.
// - e12.3 (render_e12_3): a float as 0.ddd times a power of ten, "E", the
//   exponent's sign and two digits, right-aligned in 12 characters. The digits
//   are the exact binary value rounded to three significant digits, ties to
//   even; the sign of zero is kept; infinities and NaN are spelled out.
//
// Each writes exactly its width at `out` and returns the position after it.
//
// An e12.3 rendering depends on three digits, an exponent and a sign (or on
// which special value it is), which e12_3_code packs into 4 bytes; the
// rendering of a code is a few table copies. Callers that write the same
// value many times keep the code and render from it: render_e12_3(out, v)
// is render_e12_3_code(out, e12_3_code(v)), byte for byte.
#pragma once

#include <cstdint>

namespace text {

inline constexpr int kE12Width = 12;

char* render_integer(char* out, int width, std::int32_t value, int min_digits = 1);
char* render_e12_3(char* out, float value);

// The packed e12.3 of a float; never 0, so 0 can stand for "none yet".
using E12Code = std::uint32_t;
E12Code e12_3_code(float value);
char* render_e12_3_code(char* out, E12Code code);

// e12.3 computed only by the standard library's correctly rounded
// conversion: the reference that render_e12_3 agrees with for every float.
char* render_e12_3_exact(char* out, float value);

}  // namespace text
