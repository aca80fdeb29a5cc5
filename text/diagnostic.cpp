/*
 * Sends the items to standard output one by one, choosing each separator from the kinds of the
 * current and previous item.
 */
#include "text/diagnostic.hpp"

#include "text/render.hpp"
#include "text/streams.hpp"

namespace text {

void diagnostic_line(std::initializer_list<DiagItem> items) {
  OutputStream& out = output(kStdout);
  out.put(' ');
  bool first = true, last_was_text = false;
  for (const DiagItem& item : items) {
    if (!first && !(item.is_text && last_was_text)) out.put(' ');
    if (item.is_text) {
      out.put(item.text);
    } else {
      // Eleven characters hold even INT32_MIN, "-2147483648", exactly.
      out.commit_to(render_integer(out.reserve(11), 11, item.value));
    }
    first = false;
    last_was_text = item.is_text;
  }
  out.end_write(true);
}

}  // namespace text
