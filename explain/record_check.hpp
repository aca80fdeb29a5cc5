// gridmean-explain --check FILE.json: whether the inputs of a run are still
// those of its record (run_record.hpp), run like the run itself, in the
// folder of the monthly files with the record table on standard input.
// Each of the 108 monthly files and the table is read to its end and its
// size and SHA-256 compared with the record's; no verdict is written.
//
// Standard output gets one line for each input that differs ("changed: ",
// "missing: ", with the name, the sizes and digests now and in the record),
// then one line of the outcome. The record is read with nlohmann's JSON
// parser (nlohmann-json3-dev) and at most kRecordLimit bytes of it.
#pragma once

#include <cstddef>
#include <string>

namespace explain {

inline constexpr std::size_t kRecordLimit = 16u << 20;

// Exit statuses: 0 every input is that of the record; 1 some input changed
// or is missing; 2 the record cannot be read or is not a record of a run.
[[noreturn]] void check_record(const std::string& path);

}  // namespace explain
