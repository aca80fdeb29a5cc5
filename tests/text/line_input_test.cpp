// Line input over a byte stream: line ends, the 2056-character buffer, the
// end of input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "text/line_input.hpp"

namespace {

// Every line the reader delivers for these bytes (stored characters only).
std::vector<std::string> lines_of(const std::string& bytes, std::size_t buffer = 1 << 18) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  text::LineReader reader(fds[0], buffer);
  std::vector<std::string> out;
  text::Text t;
  while (reader.next(t) == text::LineReader::Result::line) {
    EXPECT_EQ(t.length, text::kLineLength);
    out.emplace_back(t.data, t.content);
  }
  // The end is reported again, without reading further.
  EXPECT_EQ(reader.next(t), text::LineReader::Result::end);
  writer.join();
  ::close(fds[0]);
  return out;
}

using V = std::vector<std::string>;

TEST(LineInput, LineEnds) {
  EXPECT_EQ(lines_of("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\rb\r"), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\rb"), (V{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\n\r\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(lines_of("last without end"), (V{"last without end"}));
  EXPECT_EQ(lines_of("\n"), (V{""}));
  EXPECT_EQ(lines_of(""), (V{}));
  EXPECT_EQ(lines_of("\ta b \n"), (V{"\ta b "}));
}

TEST(LineInput, LineEndsAtEveryOffsetOfTheScan) {
  // The line end is searched sixteen characters at a time: a line end at
  // every offset, in the last bytes of the input and before it, found first
  // whichever of LF and CR it is.
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string l(n, 'q');
    EXPECT_EQ(lines_of(l + "\n"), (V{l})) << n;
    EXPECT_EQ(lines_of(l + "\rx\n"), (V{l, "x"})) << n;
    EXPECT_EQ(lines_of(l + "\n" + l), n ? (V{l, l}) : (V{""})) << n;
    EXPECT_EQ(lines_of(l + "\r" + std::string(40, 'w') + "\n"), (V{l, std::string(40, 'w')})) << n;
  }
}

TEST(LineInput, LongLinesAreCutAndTheirRestSkipped) {
  const std::string exact(2056, 'x'), longer(3000, 'y');
  EXPECT_EQ(lines_of(exact + "\nnext\n"), (V{exact, "next"}));
  EXPECT_EQ(lines_of(longer + "\nnext\n"), (V{longer.substr(0, 2056), "next"}));
  EXPECT_EQ(lines_of(exact + "\r\nnext"), (V{exact, "next"}));
  EXPECT_EQ(lines_of(exact + "\rnext"), (V{exact, "next"}));
  // The skip ends at the line ends a line ends at: in a file of lone CRs
  // only the cut line's rest is dropped, and a CR LF is one line end.
  EXPECT_EQ(lines_of(longer + "\rnext\rlast\r"), (V{longer.substr(0, 2056), "next", "last"}));
  EXPECT_EQ(lines_of(longer + "\r\nnext"), (V{longer.substr(0, 2056), "next"}));
  EXPECT_EQ(lines_of(longer + "\r\r\nnext"), (V{longer.substr(0, 2056), "", "next"}));
  EXPECT_EQ(lines_of(longer + "\n\rnext"), (V{longer.substr(0, 2056), "", "next"}));
  // A long last line without a line end.
  EXPECT_EQ(lines_of("a\n" + longer), (V{"a", longer.substr(0, 2056)}));
}

TEST(LineInput, ABufferSmallerThanALineIsEnlarged) {
  const std::string longer(3000, 'z');
  EXPECT_EQ(lines_of(longer + "\nnext\n", 100), (V{longer.substr(0, 2056), "next"}));
}

TEST(LineInput, LinesAcrossBufferRefills) {
  // A small buffer makes lines, CR LF pairs and skipped tails straddle refills.
  std::string bytes;
  V expected;
  for (int i = 0; i < 300; ++i) {
    const std::size_t n = static_cast<std::size_t>(i * 17 % 2200);
    std::string l(n, static_cast<char>('a' + i % 26));
    bytes += l + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    expected.push_back(l.substr(0, 2056));
  }
  EXPECT_EQ(lines_of(bytes, 4096), expected);
}

}  // namespace
