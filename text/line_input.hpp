// Line input: reads one line at a time from a file descriptor into the
// 2056-character line buffer.
//
// A line ends at LF, CR LF or a lone CR. At most kLineLength bytes are kept;
// the rest of a longer line is skipped up to and including its line end (the
// same LF, CR LF or lone CR, so that in a file of lone-CR line ends only the
// cut line's rest is dropped). A last line without a line end is delivered as a
// line; end of input is reported when no byte and no line end of a new line
// could be read. The line is delivered as a Text of kLineLength characters
// whose positions after the stored bytes are blanks; it stays valid until the
// next call.
#pragma once

#include <cstddef>
#include <memory>

#include "text/text.hpp"

namespace text {

inline constexpr std::size_t kLineLength = 2056;

// Sees every byte a LineReader reads, in the order read, before any of it is
// split into lines (e.g. to take a digest of the whole input as it streams).
class ByteWatcher {
 public:
  virtual void bytes(const char* data, std::size_t n) = 0;

 protected:
  ~ByteWatcher() = default;
};

class LineReader {
 public:
  enum class Result { line, end, error };

  explicit LineReader(int fd, std::size_t buffer_size = 1 << 18);

  // Reads the next line. On Result::error, error_number() gives errno.
  Result next(Text& line);
  int error_number() const { return errno_; }
  // From now on every byte read is shown to `watcher` (null: none); it must
  // outlive the reader or be replaced first.
  void watch(ByteWatcher* watcher) { watcher_ = watcher; }

 private:
  bool fill();  // reads more bytes after the kept ones; false at end of data or error
  void compact();

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_;
  std::size_t pos_ = 0, end_ = 0;
  bool data_ended_ = false;  // read() reported the end of the data
  bool ended_ = false;       // end of input was reported
  bool pending_cr_ = false;  // the last line ended with CR: an LF right after belongs to it
  bool skipping_ = false;    // the last line was cut: skip up to its line end
  int errno_ = 0;
  ByteWatcher* watcher_ = nullptr;
};

}  // namespace text
