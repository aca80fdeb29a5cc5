#include "text/fields.hpp"

#include <bit>
#include <cstdint>

namespace text {

std::string_view FieldList::trimmed(int k) const {
  std::string_view f = field(k);
  std::size_t n = f.size();
  while (n > 0 && f[n - 1] == ' ') --n;
  return f.substr(0, n);
}

int nblankl(Text t) {
  for (std::size_t i = 0; i < t.content; ++i) {
    if (t.data[i] != ' ') return static_cast<int>(i + 1);
  }
  return static_cast<int>(t.length);
}

int nblankr(Text t) {
  for (std::size_t i = t.content; i > 0; --i) {
    if (t.data[i - 1] != ' ') return static_cast<int>(i);
  }
  return 1;
}

namespace {

// Offset of the first ch in s[0..n), or n. Fields are short, so the search
// looks at eight characters at a time in a register before it hands a long
// stretch to the library.
std::size_t find_char(const char* s, std::size_t n, char ch) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(ch);
    for (; i + 8 <= n && i < 32; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      w ^= pattern;  // a zero byte where ch stands
      // The lowest flagged byte is the first zero byte: a false flag can only
      // stand above a true one.
      const std::uint64_t zero = (w - kOnes) & ~w & kHighs;
      if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero) >> 3);
    }
  }
  const void* hit = std::memchr(s + i, ch, n - i);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : n;
}

// Place (from 1, counted from p) of the first occurrence of ch in positions
// p..length, or 0. Positions after the stored characters are blanks.
std::size_t find_from(Text t, std::size_t p, char ch) {
  if (p <= t.content) {
    const std::size_t n = t.content - (p - 1);
    const std::size_t at = find_char(t.data + (p - 1), n, ch);
    if (at < n) return at + 1;
  }
  if (ch == ' ' && t.content < t.length) {
    std::size_t first_blank = t.content + 1 > p ? t.content + 1 : p;
    if (first_blank <= t.length) return first_blank - p + 1;
  }
  return 0;
}

// Stores positions from..to (inclusive, 1-based; empty when to < from) as field k.
void store_span(Text t, FieldList& fields, int k, std::size_t from, std::size_t to) {
  if (k > kMaxFields) return;
  std::size_t n = to >= from ? to - from + 1 : 0;
  // Only stored characters are copied; the rest of the field is blank anyway.
  std::size_t stored = 0;
  if (from <= t.content) {
    stored = t.content - (from - 1);
    if (stored > n) stored = n;
  }
  fields.store(k, stored ? t.data + (from - 1) : t.data, stored);
}

// The position of the first non-blank character at or after position p
// (1 <= p <= the text's length) just after a delimiter; an all-blank rest
// leaves p on the last position.
[[gnu::always_inline]] inline std::size_t past_blanks(Text t, std::size_t p) {
  if (p <= t.content && t.data[p - 1] != ' ') return p;  // no blanks to skip
  const bool inside = p <= t.content;
  Text rest(inside ? t.data + (p - 1) : t.data, inside ? t.content - (p - 1) : 0, t.length - p + 1);
  return p + static_cast<std::size_t>(nblankl(rest)) - 1;
}

// The final field, from position p to the end, unless the text holds at most
// one non-blank character.
[[gnu::always_inline]] inline void store_last_field(Text t, int& count, FieldList& fields, std::size_t p) {
  if (nblankr(t) > nblankl(t)) {
    ++count;
    store_span(t, fields, count, p, t.length);
  }
}

// parse for a single delimiter other than the blank, the case of every CSV
// file: the delimiter can stand only among the stored characters, and each
// field up to a delimiter is stored characters alone. Same results as the
// general loop below.
[[gnu::always_inline]] inline void parse_one(Text t, char d, int& count, DelimiterNumbers& numbers, FieldList& fields) {
  const std::size_t L = t.length;
  std::size_t p = static_cast<std::size_t>(nblankl(t));
  while (p <= t.content) {
    const std::size_t n = t.content - (p - 1);
    const std::size_t at = find_char(t.data + (p - 1), n, d);
    if (at == n) break;
    ++count;
    if (count <= kMaxFields) fields.store(count, t.data + (p - 1), at);
    if (count < kMaxFields) numbers.number[count] = 1;
    p += at + 1;
    if (p > L) break;  // the delimiter stood at the last position: the rest is empty
    p = past_blanks(t, p);
  }
  store_last_field(t, count, fields, p);
}

}  // namespace

void parse(Text t, std::string_view delimiters, int& count, DelimiterNumbers& numbers, FieldList& fields) {
  const std::size_t L = t.length;
  count = 0;
  if (L == 0) return;
  if (delimiters.size() == 1 && delimiters[0] != ' ') {
    parse_one(t, delimiters[0], count, numbers, fields);
    return;
  }
  std::size_t p = static_cast<std::size_t>(nblankl(t));

  while (true) {
    // The nearest delimiter in positions p..L; the lower number wins a tie.
    std::size_t c = 0;
    int which = 0;
    for (std::size_t i = 0; i < delimiters.size(); ++i) {
      std::size_t j = find_from(t, p, delimiters[i]);
      if (j != 0 && (c == 0 || j < c)) {
        c = j;
        which = static_cast<int>(i + 1);
      }
    }
    if (c == 0) break;

    ++count;
    store_span(t, fields, count, p, p + c - 2);
    if (count < kMaxFields) numbers.number[count] = which;

    p += c;
    if (p > L) break;  // the delimiter stood at the last position: the rest is empty
    p = past_blanks(t, p);
  }
  store_last_field(t, count, fields, p);
}

}  // namespace text
