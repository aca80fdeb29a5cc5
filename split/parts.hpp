// The parts folder of a run with --parts: OUT/part-K/ holds chunk K's
// summary (summary.csv) and series files as its gridmean wrote them.
#pragma once

#include <cstdint>
#include <string>

namespace split {

// Moves chunk K's outputs out of the work folder into OUT/part-K/ (made new;
// a part-K of an earlier run is replaced). Fails (die) when they cannot be
// moved or copied.
void move_to_part(const std::string& work, std::uint64_t k, const std::string& out);

// Removes OUT/part-K for every K above `keep` (all when 0).
void remove_parts(const std::string& out, std::uint64_t keep);

}  // namespace split
