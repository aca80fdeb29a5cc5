// The generator's command line: its options, their defaults and limits, and
// the usage text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample/grid_files.hpp"
#include "sample/record_tables.hpp"

namespace sample {

struct Options {
  GridSettings grid;
  RecordSettings records;
  bool write_grids = true;
  bool help = false;
  bool version = false;
};

extern const std::string_view kUsage;

// Parses the arguments after the program name. On a bad argument returns
// nothing and sets `error` to a one-line message.
std::optional<Options> parse_options(const std::vector<std::string_view>& args, std::string& error);

}  // namespace sample
