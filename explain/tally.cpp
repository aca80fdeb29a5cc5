/*
 * Walks the counts by index, which relies on the Verdict values running from 0 to kVerdicts - 1;
 * the summary lists zero counts too.
 */
#include "explain/tally.hpp"

namespace explain {

bool Tally::any_stop() const {
  for (int k = 0; k < kVerdicts; ++k) {
    if (counts_[k] != 0 && stops_gridmean(static_cast<Verdict>(k))) return true;
  }
  return false;
}

std::string Tally::summary() const {
  std::string s;
  for (int k = 0; k < kVerdicts; ++k) {
    s.append(verdict_name(static_cast<Verdict>(k)));
    s += ": ";
    s += std::to_string(counts_[k]);
    s += '\n';
  }
  return s;
}

}  // namespace explain
