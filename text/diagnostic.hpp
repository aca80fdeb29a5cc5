// Diagnostic lines on standard output: one blank, then the items, text
// written with all its characters and integers right-aligned in 11
// characters; a blank separates items, except between two texts in a row.
// A diagnostic line is one write operation and is never wrapped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace text {

struct DiagItem {
  DiagItem(std::string_view s) : is_text(true), text(s) {}
  DiagItem(const char* s) : is_text(true), text(s) {}
  DiagItem(const std::string& s) : is_text(true), text(s) {}
  DiagItem(std::int32_t v) : is_text(false), value(v) {}

  bool is_text;
  std::string_view text;
  std::int32_t value = 0;
};

void diagnostic_line(std::initializer_list<DiagItem> items);

}  // namespace text
