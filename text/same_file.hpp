// The rule by which a program of the project refuses to write a file that is
// one of its own inputs or the file behind one of its standard streams.
// Files are the same when device and inode agree (links followed). Only
// regular files and named pipes hold data that one use can take from
// another; writing to a device such as /dev/null or a terminal that a
// standard stream also uses harms nothing.
#pragma once

#include <sys/stat.h>

namespace text {

// Whether the file `st` describes holds data of its own (a regular file or a
// named pipe), so that writing it could destroy an input.
bool holds_own_data(const struct stat& st);

// Whether two stat results describe the same file.
bool same_file(const struct stat& a, const struct stat& b);

// The standard descriptor (0, 1 or 2) whose file is the one `st` describes,
// or -1 when none is.
int standard_stream_behind(const struct stat& st);

}  // namespace text
