// Number renderings of the sample files: integers, fixed decimals, and the
// mix of notations in which analysis software writes measured values.
// Every function writes at most kMaxNumberChars characters from p and
// returns the end.
#pragma once

#include <cstdint>

namespace sample {

inline constexpr int kMaxNumberChars = 32;

char* write_int(char* p, long long v);

// v rounded to `decimals` decimals (at most 9), with sign; when `trim` is set,
// trailing zeros and a bare decimal point are dropped (12.5, 12, 0.8123).
char* write_fixed(char* p, double v, int decimals, bool trim);

// A measured value v >= 0 (finite, below 1e9) as a data field.
// Usually: 0 as "0"; from 0.1 up, four decimals trimmed (12.3456, 0.8123, 12.5);
// below 0.1, scientific with `sci_digits` decimals (4.5e-02).
// When `rare` is set, one of the less common legal forms instead, chosen by
// `pick`: 1.2346E+01, 1.2346D+01, +12.3456, .8123 or 12., the shortest
// float text, a leading blank, 1.2346+1, 1.2346e1; for zero 0.0 or 0.
char* write_value(char* p, double v, int sci_digits, bool rare, std::uint32_t pick);

}  // namespace sample
