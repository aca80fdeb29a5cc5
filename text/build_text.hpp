// Build text: renderings placed one after the other from the start of a
// fixed-length text, the rest filled with blanks. Renderings longer than the
// text end the run with "End of record".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string_view>

namespace text {

void build_text(char* target, std::size_t length, std::initializer_list<std::string_view> renderings,
                const std::source_location& where = std::source_location::current());

}  // namespace text
