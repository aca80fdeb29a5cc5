#include "split/place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace split {

namespace {

constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(LLONG_MAX);
constexpr std::size_t kBuffer = 1u << 20;
constexpr unsigned kMostThreads = 64;

// A part of one piece, taken by one thread.
struct Step {
  std::size_t piece;
  std::uint64_t src_offset, length, dst_offset;
};

// Whether `error` means that a way of copying cannot copy between these
// two files (another file system, a file system without the call, a
// destination that is no regular file), rather than a failure of either.
bool refused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
         error == ESPIPE;
}

struct Failure {
  int error = 0;
  std::string what;
};

std::string at_byte(const char* doing, std::uint64_t offset) {
  return std::string(doing) + " at byte " + std::to_string(offset);
}

// One thread's means of copying: the way it has come down to, its pipe and
// its buffer, made when first needed.
class Copier {
 public:
  Copier(int dst, PlaceWay way) : dst_(dst), way_(way) {}
  ~Copier() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Copies one step; adds what it copied to `placed`.
  Failure copy(int src, const Step& s, std::atomic<std::uint64_t>& placed) {
    std::uint64_t done = 0;
    // A way that copies nothing (some file systems report a size they do
    // not give) hands the rest of this step to the buffer, which tells a
    // source that truly ends from one that does not.
    bool buffer_only = false;
    while (done < s.length) {
      const PlaceWay way = buffer_only ? PlaceWay::buffer : way_;
      const std::uint64_t want = std::min<std::uint64_t>(s.length - done, 1u << 30);
      std::int64_t n = 0;
      Failure f;
      switch (way) {
        case PlaceWay::copy_range: n = by_copy_range(src, s.src_offset + done, s.dst_offset + done, want, f); break;
        case PlaceWay::splice: n = by_splice(src, s.src_offset + done, s.dst_offset + done, want, f); break;
        case PlaceWay::buffer: n = by_buffer(src, s.src_offset + done, s.dst_offset + done, want, f); break;
      }
      if (n < 0) {
        if (f.error != 0) return f;
        continue;  // this way was refused: way_ has moved on
      }
      if (n == 0) {
        if (way == PlaceWay::buffer) {
          return {EIO, at_byte("a source file ends before its piece, reading", s.src_offset + done)};
        }
        buffer_only = true;
        continue;
      }
      done += static_cast<std::uint64_t>(n);
      placed.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    return {};
  }

 private:
  // Each gives the bytes copied (0: none, the source may have ended), or
  // -1: with f.error set, a failure; without, the way was refused and
  // way_ is the next one.
  std::int64_t by_copy_range(int src, std::uint64_t from, std::uint64_t to, std::uint64_t want, Failure& f) {
    for (;;) {
      auto in = static_cast<off_t>(from), out = static_cast<off_t>(to);
      const ssize_t n = ::copy_file_range(src, &in, dst_, &out, static_cast<std::size_t>(want), 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (refused(errno)) {
        way_ = PlaceWay::splice;
      } else {
        f = {errno, at_byte("cannot copy", to)};
      }
      return -1;
    }
  }

  std::int64_t by_splice(int src, std::uint64_t from, std::uint64_t to, std::uint64_t want, Failure& f) {
    if (pipe_[0] < 0) {
      if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        way_ = PlaceWay::buffer;  // no descriptors to be had: the buffer needs none
        return -1;
      }
      // A larger pipe moves more per call; the system may keep its own size.
      (void)::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kBuffer));
      const int size = ::fcntl(pipe_[1], F_GETPIPE_SZ);
      pipe_size_ = size > 0 ? static_cast<std::size_t>(size) : 65536;
    }
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(want, pipe_size_));
    ssize_t n;
    for (;;) {
      auto in = static_cast<off_t>(from);
      n = ::splice(src, &in, pipe_[1], nullptr, ask, SPLICE_F_MOVE);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (refused(errno)) {
        way_ = PlaceWay::buffer;
      } else {
        f = {errno, at_byte("cannot read a source file", from)};
      }
      return -1;
    }
    // What is in the pipe now must reach the destination, by splice or,
    // when the destination refuses it, read back out of the pipe.
    std::size_t out_done = 0;
    const auto held = static_cast<std::size_t>(n);
    while (out_done < held) {
      auto out = static_cast<off_t>(to + out_done);
      const ssize_t m = ::splice(pipe_[0], nullptr, dst_, &out, held - out_done, SPLICE_F_MOVE);
      if (m > 0) {
        out_done += static_cast<std::size_t>(m);
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && !refused(errno)) {
        f = {errno, at_byte("cannot write", to + out_done)};
        drain();
        return -1;
      }
      // Refused (or no progress): the rest goes through the buffer.
      way_ = PlaceWay::buffer;
      buffer_.resize(kBuffer);
      while (out_done < held) {
        const ssize_t r = ::read(pipe_[0], buffer_.data(), std::min(held - out_done, buffer_.size()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          f = {r < 0 ? errno : EIO, at_byte("cannot read a source file", from + out_done)};
          return -1;
        }
        if (const int e = write_at(buffer_.data(), static_cast<std::size_t>(r), to + out_done); e != 0) {
          f = {e, at_byte("cannot write", to + out_done)};
          drain();
          return -1;
        }
        out_done += static_cast<std::size_t>(r);
      }
    }
    return n;
  }

  std::int64_t by_buffer(int src, std::uint64_t from, std::uint64_t to, std::uint64_t want, Failure& f) {
    buffer_.resize(kBuffer);
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(want, buffer_.size()));
    ssize_t n;
    do {
      n = ::pread(src, buffer_.data(), ask, static_cast<off_t>(from));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      f = {errno, at_byte("cannot read a source file", from)};
      return -1;
    }
    if (const int e = write_at(buffer_.data(), static_cast<std::size_t>(n), to); e != 0) {
      f = {e, at_byte("cannot write", to)};
      return -1;
    }
    return n;
  }

  // Writes all of `size` bytes at `offset`; 0 or an errno value.
  int write_at(const char* data, std::size_t size, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(dst_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Empties the pipe after a failure, so that nothing stale is written.
  void drain() {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
  }

  int dst_;
  PlaceWay way_;
  int pipe_[2] = {-1, -1};
  std::size_t pipe_size_ = 0;
  std::vector<char> buffer_;
};

// The destination's final size given at once; 0 or the error that ends
// the placement (a file system without fallocate, or a destination that is
// no regular file, is left to the writes).
int preallocate(int dst, std::uint64_t size) {
  if (size == 0) return 0;
  for (;;) {
    if (::fallocate(dst, 0, 0, static_cast<off_t>(size)) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO) return errno;
    return 0;
  }
}

}  // namespace

std::string PlaceResult::message() const {
  if (error == 0) return "";
  return what + ": " + std::strerror(error);
}

PlaceResult place_pieces(int dst, std::span<const Piece> pieces, const PlaceOptions& options) {
  PlaceResult result;
  const int flags = ::fcntl(dst, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    result.error = EBADF;
    result.what = "cannot write the destination";
    return result;
  }
  if (flags & O_APPEND) {
    result.error = EINVAL;
    result.what = "cannot place pieces in a destination opened to append";
    return result;
  }

  // Every range must lie within off_t, and no two may overlap.
  std::vector<std::size_t> order;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (p.length == 0) continue;
    if (p.src < 0 || p.src_offset > kLargest - p.length || p.dst_offset > kLargest - p.length) {
      result.error = p.src < 0 ? EBADF : EFBIG;
      result.piece = i;
      result.what = p.src < 0 ? "a piece has no source file" : "a piece lies past the largest file offset";
      return result;
    }
    order.push_back(i);
    end = std::max(end, p.dst_offset + p.length);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return pieces[a].dst_offset < pieces[b].dst_offset; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Piece& before = pieces[order[k - 1]];
    if (before.dst_offset + before.length > pieces[order[k]].dst_offset) {
      result.error = EINVAL;
      result.piece = order[k];
      result.what = "two pieces overlap in the destination, at byte " + std::to_string(pieces[order[k]].dst_offset);
      return result;
    }
  }
  if (order.empty()) return result;

  if (options.preallocate) {
    if (const int e = preallocate(dst, end); e != 0) {
      result.error = e;
      result.what = "cannot give the destination its size of " + std::to_string(end) + " bytes";
      return result;
    }
  }

  const std::uint64_t step = std::max<std::uint64_t>(options.step_bytes, kBuffer);
  std::vector<Step> steps;
  for (const std::size_t i : order) {
    const Piece& p = pieces[i];
    for (std::uint64_t at = 0; at < p.length; at += step) {
      steps.push_back({i, p.src_offset + at, std::min(step, p.length - at), p.dst_offset + at});
    }
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> placed{0};
  std::mutex failure_lock;
  auto work = [&]() {
    Copier copier(dst, options.first_way);
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= steps.size()) return;
      Failure f = copier.copy(pieces[steps[k].piece].src, steps[k], placed);
      if (f.error != 0) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (result.error == 0) {
          result.error = f.error;
          result.piece = steps[k].piece;
          result.what = std::move(f.what);
        }
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  const unsigned wanted = std::clamp(options.threads, 1u, kMostThreads);
  const auto helpers = static_cast<unsigned>(std::min<std::size_t>(wanted, steps.size()) - 1);
  std::vector<std::thread> threads;
  try {
    threads.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those there are share the steps.
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& t : threads) t.join();
  result.bytes = placed.load();
  return result;
}

}  // namespace split
