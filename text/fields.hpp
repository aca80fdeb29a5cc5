// Field splitter: cuts a fixed-length text into fixed-width fields at the
// characters of a delimiter set.
//
// A text (text/text.hpp) is handled as `length` characters of which only the
// first `content` are stored; every position after them is a blank.
//
// parse keeps no state and writes only entries 1..count of its lists; entries
// beyond the count keep what an earlier call left there. A line of more than
// kMaxFields fields is counted in full, but only its first kMaxFields fields
// are stored.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "text/text.hpp"

namespace text {

inline constexpr int kMaxFields = 100;  // entries of a field list
inline constexpr int kFieldWidth = 32;  // characters of one field

// The field list: kMaxFields fields of kFieldWidth characters, numbered from 1.
class FieldList {
 public:
  FieldList() { std::memset(text_, ' ', sizeof text_); }

  // Field k (1..kMaxFields), all kFieldWidth characters, blanks included.
  std::string_view field(int k) const { return {text_[k - 1], kFieldWidth}; }
  // Field k without its trailing blanks.
  std::string_view trimmed(int k) const;

  // Stores the characters as field k, cut or blank-padded to the width.
  void store(int k, const char* chars, std::size_t n) {
    if (n > static_cast<std::size_t>(kFieldWidth)) n = kFieldWidth;
    char* field = text_[k - 1];
    std::memset(field, ' ', kFieldWidth);
    // Two overlapping copies of a fixed size cover any length from that
    // size to twice it: fields are short, and this spares a library call.
    if (n >= 16) {
      std::memcpy(field, chars, 16);
      std::memcpy(field + n - 16, chars + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(field, chars, 8);
      std::memcpy(field + n - 8, chars + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(field, chars, 4);
      std::memcpy(field + n - 4, chars + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) field[i] = chars[i];
    }
  }

 private:
  char text_[kMaxFields][kFieldWidth];
};

// Delimiter numbers of fields 1..kMaxFields-1 (entry 0 is never written).
struct DelimiterNumbers {
  int number[kMaxFields] = {};
};

// Position (from 1) of the first non-blank character; the text's length when
// it has none (0 for an empty text).
int nblankl(Text t);
inline int nblankl(std::string_view s) { return nblankl(Text(s)); }

// Position (from 1) of the last non-blank character; 1 when it has none.
int nblankr(Text t);
inline int nblankr(std::string_view s) { return nblankr(Text(s)); }

// Splits the text at the delimiters; sets count, the delimiter number of each
// field ended by a delimiter, and the fields.
void parse(Text t, std::string_view delimiters, int& count, DelimiterNumbers& numbers, FieldList& fields);
inline void parse(std::string_view s, std::string_view delimiters, int& count, DelimiterNumbers& numbers,
                  FieldList& fields) {
  parse(Text(s), delimiters, count, numbers, fields);
}

}  // namespace text
