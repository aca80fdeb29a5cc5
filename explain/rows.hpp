// The explanation table on standard output: a header line, then one line
// per record line with its line number, identifier, verdict, cell,
// projected position (km, three decimals), months and the detail (in double
// quotes, a double quote in it doubled), then the window's months as asked,
// inside the period and without data (the last three came later and follow
// the detail, so that readers by position keep their columns). Lines end with
// CR LF, as every line the tool writes to standard output; a column without a
// value is empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "explain/verdict.hpp"

namespace explain {

void write_table_header();

// `line` counts the lines of standard input, the record header being line 1.
void write_row(std::int64_t line, const Explanation& e, std::string_view detail);

}  // namespace explain
