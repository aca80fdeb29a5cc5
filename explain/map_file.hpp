// The files the explainer writes besides its table: the map and the
// report. Each is opened before the first verdict, so that a name that
// cannot be written ends the run before any work, and written at the end.
// It must never be one of the run's inputs or outputs: a monthly file, or
// the file that standard input, output or error is. A file that the run
// created and could not fill is removed again: a failed run leaves nothing
// new behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace explain {

struct OutputFile {
  std::string path;
  std::string what;  // "map", "report": for messages
  int fd = -1;
  bool created = false;  // the run made it
  dev_t dev = 0;         // the file opened, while `path` leads to it
  ino_t ino = 0;
};

// Opens (creating it where missing, not yet cutting it) the file at `path`.
// On failure, or when it is a monthly file or a standard stream's file,
// writes why on standard error and exits with status 2.
OutputFile open_output_file(const std::string& path, const std::string& what);

// Replaces the file's content by `content` and closes it. False, with the
// reason, when that fails (a full disk, a file size limit): a file the run
// created is then removed, one that was there before is left empty, so
// that no part of a file passes for the whole.
bool write_output_file(OutputFile& file, const std::string& content, std::string& reason);

// The two are one file (a name given twice, or two names of one file).
bool same_output_file(const OutputFile& a, const OutputFile& b);

// The file is open and is the file (dev, ino); false for an unopened one.
bool is_output_file(const OutputFile& file, dev_t dev, ino_t ino);

// The map is written as PNG: its name ends in ".png", in any case.
bool is_png_name(const std::string& path);

// Ends the run with status 2 and the reason, discarding `file` first as
// discard_output_file does.
[[noreturn]] void refuse_output_file(OutputFile& file, const std::string& why);

// Closes the file where it is open and, when the run created it, removes
// it (if its name still leads to it), also after it was written.
void discard_output_file(OutputFile& file);

}  // namespace explain
