// The map's file: opened before the first verdict, so that a name that
// cannot be written ends the run before any work, and written at the end.
// It must never be one of the run's inputs or outputs: a monthly file, or
// the file that standard input, output or error is.
#pragma once

#include <string>

namespace explain {

// Opens (creating it where missing, not yet cutting it) the file at `path`.
// On failure, or when it is a monthly file or a standard stream's file,
// writes why on standard error and exits with status 2.
int open_map_file(const std::string& path);

// Replaces the file's content by `svg` and closes it. False, with the
// reason, when that fails.
bool write_map_file(int fd, const std::string& svg, std::string& reason);

}  // namespace explain
