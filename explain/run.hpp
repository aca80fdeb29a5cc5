// The explainer's run: load the monthly files quietly, identify the record
// columns, then locate every record line of standard input as gridmean
// does and write its explanation, never stopping at a bad line. Monthly
// files and a record header that gridmean would refuse end the run exactly
// as gridmean ends it.
#pragma once

namespace explain {

// Does not return. Exit status 0 when gridmean would process every record
// line without a stop or a read failure, 1 otherwise.
[[noreturn]] void run();

}  // namespace explain
