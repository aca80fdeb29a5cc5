// Field reads: one 4-byte integer, one 4-byte real or one 8-character word
// taken from the characters of one field, by the rules of list-directed input.
//
// - Leading blanks, tabs and CRs are skipped; a field with nothing else is the
//   "End of file" failure, never an empty value.
// - A value beginning with a slash or a semicolon gives no value: the target
//   keeps what it held.
// - "r*value" is a repeat count; a single read takes the value once.
// - Reals: optional sign, digits with at most one decimal point, an optional
//   exponent (E, D or Q in either case, or a bare sign: 2.5-1 is 0.25), or the
//   words inf, infinity, nan and nan(...). The decimal value is rounded to the
//   nearest float, ties to even; overflow gives an infinity and underflow a
//   zero of the number's sign.
// - Words: the run of characters up to a separator, or a quoted text with
//   doubled quotes standing for one; the first 8 characters are kept.
//
// A read looks at the first kMaxReadLength (32) characters of the text it is
// given, the width of a field of the field list; any later ones are never
// seen.
//
// The scan_* functions report what happened; they never end the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace text {

inline constexpr std::size_t kMaxReadLength = 32;

enum class ReadStatus : std::uint8_t {
  value,        // the target received a value
  no_value,     // slash, semicolon or an empty repeat: target unchanged
  end_of_file,  // blank field
  bad_integer,
  integer_overflow,
  bad_real,
  bad_real_point,  // a mantissa with a decimal point but no digit
  bad_string,      // a closing quote followed by other characters
  zero_repeat,
  repeat_overflow,
};

inline bool is_failure(ReadStatus s) { return s != ReadStatus::value && s != ReadStatus::no_value; }

// The run-time error message of a failed read ("%d" is always item 1).
std::string_view read_message(ReadStatus s);

// An 8-character word, blank-padded on the right.
struct Word {
  char c[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::string_view view() const { return {c, 8}; }
  bool operator==(const Word&) const = default;
};
Word make_word(std::string_view s);  // the first 8 characters, blank-padded

ReadStatus scan_integer(std::string_view field, std::int32_t& target);
ReadStatus scan_real(std::string_view field, float& target);
ReadStatus scan_word(std::string_view field, Word& target);

}  // namespace text
