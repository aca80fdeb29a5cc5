// The fields of a comma-separated line of the plainest form, read in one pass
// straight from the line, without the field list: every field a plain number
// (text/plain_number.hpp), the fields separated by single commas, nothing
// before the first field and nothing after the last.
//
// For a line of that form with at least two fields, the k-th field read here
// has the value that parse(line, ",") followed by scan_integer or scan_real
// of field k gives, and the line has as many fields as were read when
// ended() holds. (Accepted numbers are at most 26 characters, so the field
// width never cuts one.) Anything else (a blank, a quote, a slash, an empty
// field, a trailing comma, a number of another form) makes a read return
// false, and the caller takes the general path for the whole line.
#pragma once

#include <cstdint>

#include "text/plain_number.hpp"
#include "text/text.hpp"

namespace text {

// The separator rule of plain lines, for a field that ends at `after`: the
// start of the next field when a single comma and a further field follow,
// `end` when the field ends the line, nullptr for anything else (a comma at
// the end of the line would leave an empty last field).
inline const char* after_plain_field(const char* after, const char* end) {
  if (after == end) return end;
  if (*after != ',' || after + 1 == end) return nullptr;
  return after + 1;
}

class PlainFields {
 public:
  explicit PlainFields(Text line) : p_(line.data), end_(line.data + line.content) {}

  // The next field as an integer or a real; false when it is not plain.
  bool integer(std::int32_t& target) { return field(plain::lex_integer(p_, end_, target)); }
  bool real(float& target) { return field(plain::lex_real(p_, end_, target)); }

  // Whether the last field read ended the line.
  bool ended() const { return p_ == end_; }

 private:
  bool field(const char* after) {
    const char* next = after ? after_plain_field(after, end_) : nullptr;
    if (!next) return false;
    p_ = next;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace text
