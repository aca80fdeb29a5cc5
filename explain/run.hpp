// The explainer's run: check that every monthly file can be read, load them
// quietly, identify the record columns, then locate every record line of
// standard input as gridmean does and write its explanation, never stopping
// at a bad line. A monthly file or a record header that gridmean would
// refuse ends the run exactly as gridmean ends it. With a map, the records'
// places are gathered on the way and the map is written at the end.
#pragma once

#include "explain/options.hpp"

namespace explain {

// Does not return. Exit status 0 when gridmean would process every record
// line without a stop or a read failure, 1 otherwise or when a monthly file
// cannot be read, 2 when the map cannot be written.
[[noreturn]] void run(const Options& options);

}  // namespace explain
