// The end of an explainer run. The text layer ends a normal run with status
// 0 only; the explainer also ends with 1, after the same closing of streams.
#pragma once

#include <string_view>

namespace explain {

// Closes every stream as a normal end does (output that cannot be written
// ends the run with its run-time error instead), writes `note` to standard
// error and exits with `status`.
[[noreturn]] void end_run(int status, std::string_view note);

}  // namespace explain
