// Places byte ranges of source files at given offsets of one destination
// file, with several threads at once.
//
// A piece is `length` bytes of `src` from `src_offset`, to land at
// `dst_offset` of the destination. Pieces may come from any number of
// source files, in any order; their destination ranges must not overlap
// (what lies between them is left as the file had it, or zeros). The copy
// is cut into steps of `step_bytes` (a piece of 1 GB is taken by several
// threads), and every step is copied the cheapest way the two files allow:
//   1. copy_file_range, within the kernel (one file system; on some file
//      systems shared extents, nearly free);
//   2. splice through a pipe of the thread's own (across file systems: a
//      memory folder to the disk);
//   3. pread and pwrite through a buffer of 1 MiB (anything else, and when
//      a pipe cannot be had).
// A way the files refuse (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF) moves
// that thread on to the next; a failure of the destination (ENOSPC, EFBIG,
// EIO, ...) ends the placement with that error: nothing is retried, and the
// destination's content is then undefined in the ranges not yet placed.
// Short transfers are continued and EINTR retried; a source that ends before
// its piece does is a failure (EIO, "a source file ends before its piece"),
// never fewer bytes in silence.
//
// The destination is first given its final size in one call, fallocate
// where the file system has it (so that a full disk is found before a byte
// is copied), else nothing: the pieces' writes extend it. Descriptors are
// borrowed: nothing is opened, closed or moved (every call gives offsets).
//
// What it costs (15-core machine, ext4 under the output, 2.6 GB put into one
// new file from sources already in memory; bench/place_floor.py): writes
// into one file do not go faster with more writers (the file system takes
// the file's lock for each write): copy_file_range 0.94 s with 1 to 8
// writers, 0.70-0.77 s when preallocated; sendfile from /dev/shm 1.15 s,
// 0.86-1.0 s preallocated; pwrite from memory 0.46 s, 0.30 s preallocated.
// Several threads pay when the pieces go to several files, or when one
// source is slow to read; preallocation pays in every case.
//
// Limits: offsets and lengths below 2^63 (off_t); at most `threads` threads
// (1..64), fewer when the system gives fewer (the calling thread always
// works too), so a placement never fails for want of a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace split {

struct Piece {
  int src = -1;                  // open for reading
  std::uint64_t src_offset = 0;  // bytes
  std::uint64_t length = 0;      // bytes; 0 places nothing
  std::uint64_t dst_offset = 0;  // bytes
};

// The first way a thread tries (tests force each way; the others follow it
// as above when it is refused).
enum class PlaceWay { copy_range, splice, buffer };

struct PlaceOptions {
  unsigned threads = 4;
  std::uint64_t step_bytes = 64u << 20;  // at least 1 MiB is used
  bool preallocate = true;
  PlaceWay first_way = PlaceWay::copy_range;
};

struct PlaceResult {
  int error = 0;            // 0: every piece placed; else an errno value
  std::size_t piece = 0;    // the piece that failed (when error != 0)
  std::string what;         // "" or what failed, e.g. "cannot write at byte 4096"
  std::uint64_t bytes = 0;  // bytes placed (all of them when error == 0)
  bool ok() const { return error == 0; }
  // "WHAT: <the system's reason>", or "" when ok.
  std::string message() const;
};

// Places every piece into `dst` (open for writing, not O_APPEND).
PlaceResult place_pieces(int dst, std::span<const Piece> pieces, const PlaceOptions& options = {});

}  // namespace split
