// Fuzz target: line input over arbitrary byte streams.
//
// Input: two control bytes choose the reader's buffer (from the smallest
// that holds a whole line, 2056 bytes, upwards, or the default), the rest is
// the stream, read through a memory file. The lines delivered must be exactly
// those of a byte-by-byte reading: a line ends at LF, CR LF or a lone CR; at
// most 2056 bytes are kept and the rest of a longer line is skipped up to and
// including its line end (LF, CR LF or a lone CR); a last line without a line end is still a line; an
// empty stream or one that ends right after a line end gives no further line;
// once the end is reported it is reported again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "text/line_input.hpp"

namespace {

std::vector<std::string> reference_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < s.size()) {
    std::string line;
    bool ended = false;
    while (i < s.size() && line.size() < text::kLineLength) {
      const char c = s[i++];
      if (c == '\n') {
        ended = true;
        break;
      }
      if (c == '\r') {
        if (i < s.size() && s[i] == '\n') ++i;
        ended = true;
        break;
      }
      line += c;
    }
    if (!ended && line.size() == text::kLineLength) {
      while (i < s.size()) {
        const char c = s[i++];
        if (c == '\n') break;
        if (c == '\r') {
          if (i < s.size() && s[i] == '\n') ++i;
          break;
        }
      }
    }
    lines.push_back(line);
  }
  return lines;
}

int memory_file() {
  static int fd = ::memfd_create("line-input", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned choice = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  // A third of the inputs use the tool's buffer, the others one just large
  // enough for a line plus up to 255 bytes, so that refills split lines,
  // CR LF pairs and skipped rests everywhere.
  const std::size_t buffer = choice % 3 == 0 ? std::size_t{1} << 18 : text::kLineLength + (choice >> 8);

  const int fd = memory_file();
  FUZZ_CHECK(fd >= 0, "memfd_create");
  FUZZ_CHECK(::ftruncate(fd, 0) == 0, "ftruncate");
  FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite");
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0, "lseek");

  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> want = reference_lines(stream);

  text::LineReader reader(fd, buffer);
  std::size_t n = 0;
  text::Text line;
  while (true) {
    const text::LineReader::Result r = reader.next(line);
    FUZZ_CHECK(r != text::LineReader::Result::error, "read error");
    if (r == text::LineReader::Result::end) break;
    FUZZ_CHECK(n < want.size(), "more lines than the stream holds: line " + std::to_string(n + 1));
    FUZZ_CHECK(line.length == text::kLineLength && line.content <= text::kLineLength, "line buffer length");
    const std::string_view got(line.data, line.content);
    FUZZ_CHECK(got == want[n],
               "line " + std::to_string(n + 1) + " is " + fuzz::show(got) + ", expected " + fuzz::show(want[n]));
    ++n;
  }
  FUZZ_CHECK(n == want.size(), "end after " + std::to_string(n) + " lines, expected " + std::to_string(want.size()));
  FUZZ_CHECK(reader.next(line) == text::LineReader::Result::end, "end of input not reported again");
  return 0;
}
