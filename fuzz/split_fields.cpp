// Fuzz target: the field splitter on arbitrary lines.
//
// Input: one control byte, then the line's bytes.
//   bits 0-1  delimiter set: 0, 1 a comma (as the tool uses it); 2 comma and
//             semicolon; 3 one to three delimiters taken from the bytes that
//             follow the control byte (their count is bits 2-3, plus one)
//   bit 4     text length: clear, the 2056-character line buffer (the line
//             cut to it, then blanks); set, exactly the line's bytes
//
// The result is compared with a plain, literal reading of the splitting
// steps over a blank-padded copy of the text, and list entries beyond the
// count must keep what was in them before. With the comma alone, a line that
// the one-pass plain reader takes whole (two integers, then reals) must give
// the count and, field by field, the values of the splitter and the reads.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/field_read.hpp"
#include "text/fields.hpp"
#include "text/line_input.hpp"
#include "text/plain_line.hpp"

namespace {

using text::kFieldWidth;
using text::kMaxFields;

struct Reference {
  int count = 0;
  std::string fields[kMaxFields + 1];  // 1..kMaxFields, each kFieldWidth wide
  int numbers[kMaxFields + 1] = {};    // delimiter numbers, 1..kMaxFields-1
};

// First non-blank position (from 1) of positions from..to, counted from
// `from`; the number of positions when all are blank.
std::size_t first_nonblank(const std::string& t, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i <= to; ++i)
    if (t[i - 1] != ' ') return i - from + 1;
  return to >= from ? to - from + 1 : 0;
}

std::string cut_or_pad(std::string_view s) {
  std::string f(s.substr(0, kFieldWidth));
  f.resize(kFieldWidth, ' ');
  return f;
}

Reference reference_parse(const std::string& t, std::string_view delims) {
  Reference r;
  const std::size_t L = t.size();
  if (L == 0) return r;
  std::size_t p = first_nonblank(t, 1, L);
  auto keep = [&](std::size_t from, std::size_t n) {
    if (r.count <= kMaxFields) r.fields[r.count] = cut_or_pad(n ? std::string_view(t).substr(from - 1, n) : "");
  };
  while (true) {
    std::size_t c = 0;
    int which = 0;
    for (std::size_t i = 0; i < delims.size(); ++i) {
      const std::size_t at = t.find(delims[i], p - 1);
      if (at == std::string::npos) continue;
      const std::size_t j = at + 1 - p + 1;
      if (c == 0 || j < c) {
        c = j;
        which = static_cast<int>(i + 1);
      }
    }
    if (c == 0) break;
    ++r.count;
    keep(p, c - 1);
    if (r.count < kMaxFields) r.numbers[r.count] = which;
    p += c;
    if (p > L) break;  // a delimiter in the last position leaves an empty rest
    p += first_nonblank(t, p, L) - 1;
  }
  std::size_t last = 0;
  for (std::size_t i = L; i > 0; --i)
    if (t[i - 1] != ' ') {
      last = i;
      break;
    }
  const std::size_t right = last ? last : 1;
  const std::size_t left = first_nonblank(t, 1, L);
  if (right > left) {
    ++r.count;
    keep(p, p <= L ? L - p + 1 : 0);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;

  std::string delims;
  switch (control & 3) {
    case 0:
    case 1: delims = ","; break;
    case 2: delims = ",;"; break;
    default: {
      const std::size_t n = ((control >> 2) & 3) + 1;
      if (size < n) return 0;
      delims.assign(reinterpret_cast<const char*>(data), n);
      data += n;
      size -= n;
    }
  }
  const bool exact = (control & 16) != 0;
  std::size_t content = size;
  std::size_t length = text::kLineLength;
  if (exact) {
    length = size;
  } else if (content > length) {
    content = length;
  }
  const char* chars = reinterpret_cast<const char*>(data);

  std::string padded(chars, content);
  padded.resize(length, ' ');
  const Reference want = reference_parse(padded, delims);

  // Every entry starts with a mark that only an entry the call wrote loses.
  static text::FieldList fields;
  text::DelimiterNumbers numbers;
  const std::string mark(kFieldWidth, '\x7f');
  for (int k = 1; k <= kMaxFields; ++k) fields.store(k, mark.data(), mark.size());
  for (int k = 0; k < kMaxFields; ++k) numbers.number[k] = -1;

  int count = -1;
  text::parse(text::Text(chars, content, length), delims, count, numbers, fields);

  FUZZ_CHECK(count == want.count, "count " + std::to_string(count) + ", expected " + std::to_string(want.count) +
                                      " for " + fuzz::show(padded.substr(0, content)) + " delimiters " +
                                      fuzz::show(delims));
  // A line of d delimiters has at most d + 1 fields.
  std::size_t delimiter_chars = 0;
  for (char ch : padded) delimiter_chars += delims.find(ch) != std::string::npos;
  FUZZ_CHECK(static_cast<std::size_t>(count) <= delimiter_chars + 1, "more fields than delimiters allow");

  const int stored = count < kMaxFields ? count : kMaxFields;
  for (int k = 1; k <= kMaxFields; ++k) {
    const std::string_view got = fields.field(k);
    FUZZ_CHECK(got.size() == static_cast<std::size_t>(kFieldWidth), "field width");
    if (k <= stored) {
      FUZZ_CHECK(got == want.fields[k], "field " + std::to_string(k) + " is " + fuzz::show(got) + ", expected " +
                                            fuzz::show(want.fields[k]) + " in " +
                                            fuzz::show(padded.substr(0, content)));
    } else {
      FUZZ_CHECK(got == mark, "field " + std::to_string(k) + " beyond the count was written");
    }
  }
  FUZZ_CHECK(numbers.number[0] == -1, "delimiter number entry 0 was written");
  for (int k = 1; k < kMaxFields; ++k) {
    // Only a field ended by a delimiter gets a number; the final field does not.
    const int expected = want.numbers[k] != 0 ? want.numbers[k] : -1;
    FUZZ_CHECK(numbers.number[k] == expected, "delimiter number of field " + std::to_string(k) + ": " +
                                                  std::to_string(numbers.number[k]) + ", expected " +
                                                  std::to_string(expected));
  }

  if (delims == ",") {
    text::PlainFields plain(text::Text(chars, content, length));
    std::int32_t ints[2];
    float reals[kMaxFields];
    int n = 0;
    bool whole = plain.integer(ints[0]) && plain.integer(ints[1]);
    n = whole ? 2 : 0;
    while (whole && !plain.ended()) {
      if (n == kMaxFields || !plain.real(reals[n]))
        whole = false;
      else
        ++n;
    }
    if (whole) {
      FUZZ_CHECK(count == n, "plain reader: " + std::to_string(n) + " fields, the splitter " + std::to_string(count));
      for (int k = 1; k <= n; ++k) {
        if (k <= 2) {
          std::int32_t v = 0;
          FUZZ_CHECK(text::scan_integer(fields.field(k), v) == text::ReadStatus::value && v == ints[k - 1],
                     "plain reader: integer field " + std::to_string(k));
        } else {
          float v = 0;
          FUZZ_CHECK(text::scan_real(fields.field(k), v) == text::ReadStatus::value &&
                         std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(reals[k - 1]),
                     "plain reader: real field " + std::to_string(k));
        }
      }
    }
  }

  // The scanners agree with the padded copy.
  const text::Text t(chars, content, length);
  const int left = text::nblankl(t), right = text::nblankr(t);
  const std::size_t first = padded.find_first_not_of(' '), last = padded.find_last_not_of(' ');
  FUZZ_CHECK(left == static_cast<int>(first == std::string::npos ? length : first + 1), "nblankl");
  FUZZ_CHECK(right == static_cast<int>(last == std::string::npos ? 1 : last + 1), "nblankr");
  return 0;
}
