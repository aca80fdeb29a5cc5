// The report's "How this was made" box: the run's record (run_record.hpp)
// as a part of the page, with each monthly file's size and SHA-256 in a
// folded list.
#pragma once

#include <string>

#include "explain/run_record.hpp"

namespace explain {

std::string render_made_box(const RunRecord& record);

}  // namespace explain
