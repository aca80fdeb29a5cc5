// The tally of verdicts over a run and the summary written at its end: one
// line per verdict, in the order of the outcome column, "<outcome>: <count>".
#pragma once

#include <cstdint>
#include <string>

#include "explain/verdict.hpp"

namespace explain {

class Tally {
 public:
  void add(Verdict v) { ++counts_[static_cast<int>(v)]; }
  std::uint64_t count(Verdict v) const { return counts_[static_cast<int>(v)]; }
  // Some line would have stopped gridmean or ended it with a read failure.
  bool any_stop() const;
  // The summary lines, each ended by LF.
  std::string summary() const;

 private:
  std::uint64_t counts_[kVerdicts] = {};
};

}  // namespace explain
