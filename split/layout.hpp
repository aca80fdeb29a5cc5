// Where the record table is cut. The header line ends at the first CR, LF
// or CR LF of the table's first 64 KiB; the body after it is cut into byte
// ranges of whole lines, each ending just after a line feed (a line start
// for gridmean whatever the line ends). A table without a line end in its
// first 64 KiB, or without line feeds (lone CR), is one chunk.
//
// The layout file of a work folder holds the header's length, then one line
// "START END" per chunk (byte offsets of the table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace split {

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

struct Layout {
  std::uint64_t header = 0;  // bytes of the header line, its line end included
  std::vector<Range> chunks;
};

// Cuts the table open on `fd` (`size` bytes) into at most `chunks` chunks;
// the first is `first` percent of the size of each of the others. Never
// more chunks than the body has lines; a header alone, or nothing, is one
// chunk. Fails (die) when the table cannot be read.
Layout cut_table(int fd, std::uint64_t size, std::uint64_t chunks, std::uint64_t first);

std::string layout_text(const Layout& layout);
// Reads a layout file's text; false when it is not one.
bool parse_layout(const std::string& text, Layout& layout);

}  // namespace split
