/*
 * Divides a record table into byte ranges cut at line feeds, and turns the result into text and
 * back. cut_table finds where the header line ends, aims at points in the body and moves each on
 * to a line start, so the ranges follow in order without gaps up to size. layout_text and
 * parse_layout must agree on the format.
 */
#include "split/layout.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "split/fail.hpp"

namespace split {

namespace {

std::size_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die_errno("cannot read the record table");
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The offset just after the first line feed at or after `from`, or `size`.
std::uint64_t after_line_feed(int fd, std::uint64_t from, std::uint64_t size) {
  char buf[65536];
  while (from < size) {
    const std::size_t n =
        read_at(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - from)), from);
    if (n == 0) break;
    if (const void* lf = std::memchr(buf, '\n', n)) {
      return from + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buf) + 1;
    }
    from += n;
  }
  return size;
}

}  // namespace

Layout cut_table(int fd, std::uint64_t size, std::uint64_t chunks, std::uint64_t first) {
  Layout layout;
  if (size > 0) {
    char head[65537];
    // One byte more than is searched, so that a CR in the last searched place can still be seen
    // with its LF.
    const std::size_t n = read_at(fd, head, static_cast<std::size_t>(std::min<std::uint64_t>(65537, size)), 0);
    const std::size_t look = std::min<std::size_t>(n, 65536);
    for (std::size_t p = 0; p < look; ++p) {
      if (head[p] == '\n') {
        layout.header = p + 1;
        break;
      }
      if (head[p] == '\r') {
        layout.header = p + 1 < n && head[p + 1] == '\n' ? p + 2 : p + 1;
        break;
      }
    }
  }
  const std::uint64_t h = layout.header;
  std::uint64_t start = h;
  if (h > 0 && chunks > 1) {
    // Every chunk holds one line at least, so a body of B bytes has at most
    // B chunks: the loop below never runs longer than the table is.
    const std::uint64_t body = size - h;
    chunks = std::min(chunks, std::max<std::uint64_t>(body, 1));
    // The first chunk weighs first, each later one 100. With first 200, 3 chunks, h 20 and a body
    // of 1000, total is 400 and the targets are 520 and 770.
    const long double total = static_cast<long double>(first) + static_cast<long double>(chunks - 1) * 100.0L;
    for (std::uint64_t i = 1; i < chunks && start < size; ++i) {
      const long double share = (static_cast<long double>(first) + static_cast<long double>(i - 1) * 100.0L) / total;
      const std::uint64_t t = h + static_cast<std::uint64_t>(static_cast<long double>(body) * share);
      // The target lies at or before the last cut, as after a long line. Skipping it keeps ranges
      // from being empty and can give fewer chunks than asked.
      if (t <= start) continue;
      // Searching from t - 1 keeps a target that is already a line start; from t it would move on
      // a whole line.
      const std::uint64_t b = after_line_feed(fd, t - 1, size);
      layout.chunks.push_back({start, b});
      start = b;
    }
  }
  // An empty body still gives one empty range, so there is at least one chunk.
  if (start < size || layout.chunks.empty()) layout.chunks.push_back({start, size});
  return layout;
}

std::string layout_text(const Layout& layout) {
  std::string text = std::to_string(layout.header) + "\n";
  for (const Range& r : layout.chunks) text += std::to_string(r.start) + " " + std::to_string(r.end) + "\n";
  return text;
}

bool parse_layout(const std::string& text, Layout& layout) {
  layout = Layout{};
  const char* p = text.data();
  const char* end = p + text.size();
  auto number = [&](std::uint64_t& v, char after) {
    const auto [q, error] = std::from_chars(p, end, v);
    // q is tested against end before it is read; a sign, a leading space or an overflow fails too.
    if (error != std::errc() || q == end || *q != after) return false;
    p = q + 1;
    return true;
  };
  if (!number(layout.header, '\n')) return false;
  while (p < end) {
    Range r;
    if (!number(r.start, ' ') || !number(r.end, '\n') || r.end < r.start) return false;
    layout.chunks.push_back(r);
  }
  return !layout.chunks.empty();
}

}  // namespace split
