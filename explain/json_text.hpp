// Strings written into JSON text. Every byte string becomes a valid JSON
// string of UTF-8: the quote, the backslash and the control characters are
// escaped (\n, \t, ... or \u00XX), well-formed UTF-8 is kept as it is, and
// each byte that is not part of a well-formed UTF-8 sequence (a file name in
// another encoding) is written as U+FFFD, the replacement character.
#pragma once

#include <string>
#include <string_view>

namespace explain {

// Appends `s` to `out` as a JSON string, quotes included.
void put_json_string(std::string& out, std::string_view s);

}  // namespace explain
