// The explainer's command line. Without options it writes the verdict table
// and nothing else; --map adds a picture of where the records land, --report
// a page that holds it with the run's numbers, --record the run's record
// (JSON). --check compares the inputs with a record instead of explaining.
// The map's records obey a small-cell rule unless --min-count is 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace explain {

struct Options {
  std::string map_path;          // empty: no map
  std::string report_path;       // empty: no report
  std::string column;            // value column of the map's cells and the report's means; empty: the first
  std::string outline_path;      // a GeoJSON outline layer for the map; empty: none
  std::uint64_t min_count = 11;  // no drawn element of the map stands for fewer records; 1: control off
  std::string record_path;       // empty: no record file
  std::string check_path;        // not empty: check the inputs against this record, nothing else
  // --record-option NAME=VALUE, in the order given: the caller's words, kept in the record.
  std::vector<std::pair<std::string, std::string>> record_options;
  std::vector<std::string> command;  // every argument, the program's name first
};

extern const std::string_view kUsage;

// Parses the arguments after the program name. Words that do not begin with
// a dash are ignored, as they always were; an unknown option is an error.
// --help writes the usage to standard output and exits 0; a bad argument
// writes a one-line message and the usage hint to standard error and exits 2.
Options parse_options(int argc, char** argv);

}  // namespace explain
