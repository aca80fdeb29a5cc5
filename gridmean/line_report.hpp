// Reports of an input line at fault, shared by the loader (monthly data lines)
// and the record loop (record lines): the line itself is shown between "**"
// marks, without its trailing blanks.
#pragma once

#include <string_view>

#include "text/text.hpp"

namespace gridmean {

// The diagnostic line "**<line>**".
void show_line(text::Text line);

// A line whose field count differs from its header's: the two diagnostic
// lines of a corrupt line, then the stop with `code`.
[[noreturn]] void stop_for_corrupt_line(text::Text line, std::string_view code);

}  // namespace gridmean
