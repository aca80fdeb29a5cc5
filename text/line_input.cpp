#include "text/line_input.hpp"

#include <unistd.h>

#include <emmintrin.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace text {

namespace {

// The offset of the first line end (LF or CR) among the first `limit`
// characters, `limit` when there is none. One pass over the line, sixteen
// characters a step compared with both line ends at once; a last step that
// would read past `limit` is taken ending at `limit` instead, and a span
// shorter than one step is looked at character by character, so that nothing
// past `limit` is ever read.
std::size_t line_end(const char* start, std::size_t limit) {
  constexpr std::size_t kStep = 16;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const auto ends_in = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
  };
  std::size_t i = 0;
  for (; i + kStep <= limit; i += kStep) {
    if (const unsigned m = ends_in(i)) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i == limit) return limit;
  if (limit >= kStep) {
    // The characters before i hold no line end: the first one found is past them.
    const std::size_t last = limit - kStep;
    if (const unsigned m = ends_in(last)) return last + static_cast<std::size_t>(std::countr_zero(m));
    return limit;
  }
  for (; i < limit; ++i) {
    if (start[i] == '\n' || start[i] == '\r') return i;
  }
  return limit;
}

}  // namespace

// The buffer holds at least one whole line and its line end, so a line that
// fills the buffer is always cut, never waited on.
LineReader::LineReader(int fd, std::size_t buffer_size)
    : fd_(fd),
      buf_(new char[buffer_size > kLineLength ? buffer_size : kLineLength + 1]),
      size_(buffer_size > kLineLength ? buffer_size : kLineLength + 1) {}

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
      if (watcher_) watcher_->bytes(buf_.get() + end_, static_cast<std::size_t>(got));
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
      // The skip ends at the same line ends as a line: LF, CR LF or a lone CR.
      const char* start = buf_.get() + pos_;
      const std::size_t avail = end_ - pos_;
      const std::size_t end = line_end(start, avail);
      if (end < avail) {
        pos_ += end + 1;
        skipping_ = false;
        pending_cr_ = start[end] == '\r';
      } else {
        pos_ = end_;
      }
    }
  }

  while (true) {
    const std::size_t avail = end_ - pos_;
    const std::size_t limit = avail < kLineLength ? avail : kLineLength;
    const char* start = buf_.get() + pos_;
    const std::size_t end = line_end(start, limit);
    if (end < limit) {
      line = Text(start, end, kLineLength);
      pos_ += end + 1;
      pending_cr_ = start[end] == '\r';
      return Result::line;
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
