// A fixed-length text as the text layer handles it: `length` characters of
// which only the first `content` are stored; every position after them is a
// blank. A line read into the 2056-character line buffer looks like this
// (blank-padded) without the buffer being padded on every line.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// A text of `length` characters: `content` stored characters, then blanks.
struct Text {
  const char* data = nullptr;
  std::size_t content = 0;
  std::size_t length = 0;

  Text() = default;
  Text(const char* d, std::size_t stored, std::size_t total) : data(d), content(stored), length(total) {}
  // A text that is exactly the given characters.
  explicit Text(std::string_view s) : data(s.data()), content(s.size()), length(s.size()) {}
};

// The characters of `s` without its trailing blanks: how a fixed-width text
// is used and written.
inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace text
