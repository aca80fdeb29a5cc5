// The explainer's run: check that every monthly file can be read, load them
// quietly, identify the record columns, then locate every record line of
// standard input as gridmean does and write its explanation, never stopping
// at a bad line. A monthly file or a record header that gridmean would
// refuse ends the run exactly as gridmean ends it. With a map, the records'
// places are gathered on the way and the map is written at the end.
#pragma once

#include "explain/options.hpp"
#include "text/run_end.hpp"

namespace explain {

// Status 1 of the project's statuses: for the explainer, gridmean would stop
// (at a record line or at the record header), or a monthly file cannot be read.
inline constexpr int kExitWouldStop = text::kExitMemoryError;

// Does not return. Exit status 0 when gridmean would process every record
// line without a stop or a read failure, 1 otherwise, when the record header
// lacks a needed column or when a monthly file cannot be read, 2 when the map
// cannot be written.
[[noreturn]] void run(const Options& options);

}  // namespace explain
