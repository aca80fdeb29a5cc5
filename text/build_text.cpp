/*
 * Copies the pieces in order, checking the room before each copy, then pads.
 */
#include "text/build_text.hpp"

#include <cstring>

#include "text/run_end.hpp"

namespace text {

void build_text(char* target, std::size_t length, std::initializer_list<std::string_view> renderings,
                const std::source_location& where) {
  std::size_t n = 0;
  for (std::string_view r : renderings) {
    // n never exceeds length, so the subtraction cannot wrap; an exact fit passes.
    if (r.size() > length - n) runtime_error("End of record", where);
    std::memcpy(target + n, r.data(), r.size());
    n += r.size();
  }
  std::memset(target + n, ' ', length - n);
}

}  // namespace text
