/*
 * Checks that text consists purely of CR LF lines, failing when either character stands without
 * the other.
 */
#include "system/system_run.hpp"

namespace sys {

bool whole_lines(const std::string& s) {
  // Empty text passes, having no line to break.
  if (s.empty()) return true;
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}

}  // namespace sys
