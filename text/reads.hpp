// Field reads as the tool uses them: a read that fails ends the run with a
// run-time error naming the program position; a read that gives no value
// leaves the target as it was. Each returns whether the target received a value.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "text/field_read.hpp"

namespace text {

bool read_integer(std::string_view field, std::int32_t& target,
                  const std::source_location& where = std::source_location::current());
bool read_real(std::string_view field, float& target,
               const std::source_location& where = std::source_location::current());
bool read_word(std::string_view field, Word& target,
               const std::source_location& where = std::source_location::current());

// Ends the run for a failed read.
[[noreturn]] void read_failure(ReadStatus status, const std::source_location& where);

}  // namespace text
