#include "text/line_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace text {

LineReader::LineReader(int fd, std::size_t buffer_size)
    : fd_(fd), buf_(new char[buffer_size]), size_(buffer_size) {}

void LineReader::compact() {
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
}

bool LineReader::fill() {
  if (data_ended_) return false;
  compact();
  while (end_ < size_) {
    ssize_t got = ::read(fd_, buf_.get() + end_, size_ - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      data_ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    errno_ = errno;
    return false;
  }
  return true;
}

LineReader::Result LineReader::next(Text& line) {
  if (ended_) return Result::end;

  // Finish the previous line: the LF of a CR LF, or the skipped rest of a cut line.
  while (pending_cr_ || skipping_) {
    if (pos_ == end_ && !fill()) {
      if (errno_) return Result::error;
      ended_ = true;
      return Result::end;
    }
    if (pending_cr_) {
      if (buf_[pos_] == '\n') ++pos_;
      pending_cr_ = false;
    } else {
      const void* lf = std::memchr(buf_.get() + pos_, '\n', end_ - pos_);
      if (lf) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.get()) + 1;
        skipping_ = false;
      } else {
        pos_ = end_;
      }
    }
  }

  while (true) {
    const std::size_t avail = end_ - pos_;
    const std::size_t limit = avail < kLineLength ? avail : kLineLength;
    const char* start = buf_.get() + pos_;
    for (std::size_t i = 0; i < limit; ++i) {
      const char c = start[i];
      if (c == '\n' || c == '\r') {
        line = Text(start, i, kLineLength);
        pos_ += i + 1;
        pending_cr_ = c == '\r';
        return Result::line;
      }
    }
    if (avail >= kLineLength) {
      line = Text(start, kLineLength, kLineLength);
      pos_ += kLineLength;
      skipping_ = true;
      return Result::line;
    }
    if (data_ended_ || !fill()) {
      if (errno_) return Result::error;
      if (end_ == pos_) {
        ended_ = true;
        return Result::end;
      }
      // A last line without a line end.
      line = Text(buf_.get() + pos_, end_ - pos_, kLineLength);
      pos_ = end_;
      return Result::line;
    }
  }
}

}  // namespace text
