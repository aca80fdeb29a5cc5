// The exchange between a chunk of a merged gridmean-split run (a gridmean
// that writes its series lines in place) and gridmean-split, on the socket
// the split gives the chunk: the messages as types, their encoding and their
// parsing, used by both programs. Every message is one line ending with a
// line feed, numbers in decimal without signs; a message with files is
// followed by one line per file name, in column order.
//
//   chunk -> split
//     names HEADER FILES      (+ FILES name lines) the first chunk, where a
//                             run opens its series files: their names, and
//                             HEADER, the bytes of a header line
//     rows HEADER BYTES FILES normal|last   (+ FILES name lines) every chunk
//                             when its record phase has ended: BYTES of its
//                             lines in each file; "normal" when its input
//                             ended, "last" after a stop or an error
//     open                    the files are open (the first chunk: made, the
//                             header lines written; a later one: opened)
//     written BYTES           every line is written (BYTES as in rows)
//   split -> chunk
//     make                    the names are checked: make the files
//     at OFFSET [DEV INO]...  where the chunk's lines begin; for a later
//                             chunk, the device and inode of each file (in
//                             column order) that the first chunk made
//
// Limits: a line holds at most kMaxLine bytes, a message at most kMaxFiles
// file names; a name is not empty and holds no line feed or NUL. Parsing
// never takes more memory than these allow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace text::exchange {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxFiles = 128;

struct Names {
  std::uint64_t header = 0;
  std::vector<std::string> files;
  bool operator==(const Names&) const = default;
};
struct Rows {
  std::uint64_t header = 0, bytes = 0;
  bool normal = false;
  std::vector<std::string> files;
  bool operator==(const Rows&) const = default;
};
struct Open {
  bool operator==(const Open&) const = default;
};
struct Written {
  std::uint64_t bytes = 0;
  bool operator==(const Written&) const = default;
};
using FromChunk = std::variant<Names, Rows, Open, Written>;

struct Make {
  bool operator==(const Make&) const = default;
};
struct FileAt {
  std::uint64_t dev = 0, ino = 0;
  bool operator==(const FileAt&) const = default;
};
struct At {
  std::uint64_t offset = 0;
  std::vector<FileAt> files;
  bool operator==(const At&) const = default;
};
using FromSplit = std::variant<Make, At>;

// The message's lines, each with its line feed.
std::string encode(const FromChunk& m);
std::string encode(const FromSplit& m);

// What the split reads from a chunk, line by line (without line feeds).
class ChunkReader {
 public:
  enum class Got {
    more,     // a name line of a message still in progress
    message,  // `m` holds a whole message
    bad,      // the line is no part of any message: the reader is spent
  };
  Got line(std::string_view line, FromChunk& m);

 private:
  FromChunk partial_;
  std::uint64_t left_ = 0;  // name lines still to come
  bool spent_ = false;
};

// A line the split said (without its line feed); false when it is none.
bool parse(std::string_view line, FromSplit& m);

}  // namespace text::exchange
