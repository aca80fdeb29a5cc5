/*
 * Closes the streams before writing the note, so output that cannot be written takes precedence
 * over both.
 */
#include "explain/run_end.hpp"

#include <cstdio>
#include <cstdlib>

#include "text/streams.hpp"

namespace explain {

void end_run(int status, std::string_view note) {
  text::close_all_streams(true);
  std::fwrite(note.data(), 1, note.size(), stderr);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace explain
