// Fuzz target: the lines a chunk and gridmean-split say to each other.
//
// Input: one control byte (bit 0: the lines come from a chunk, else from the
// split), then the lines, split at LF. Every message read must keep the
// limits (names not empty, without LF or NUL; at most kMaxFiles of them),
// and its encoding must read back as the same message, whole at its last
// line; a reader that turned a line away turns every later line away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "text/chunk_exchange.hpp"

namespace {

namespace ex = text::exchange;

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> v;
  for (std::size_t from = 0;;) {
    const std::size_t nl = s.find('\n', from);
    v.push_back(s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) return v;
    from = nl + 1;
  }
}

void check_names(const std::vector<std::string>& files) {
  FUZZ_CHECK(files.size() <= ex::kMaxFiles, "too many names");
  for (const std::string& f : files) {
    FUZZ_CHECK(!f.empty() && f.find('\n') == std::string::npos && f.find('\0') == std::string::npos,
               "a name that no line can hold: " + fuzz::show(f));
  }
}

void from_chunk(std::string_view input) {
  ex::ChunkReader reader;
  bool spent = false;
  for (std::string_view line : lines_of(input)) {
    ex::FromChunk m;
    const ex::ChunkReader::Got got = reader.line(line, m);
    if (spent) FUZZ_CHECK(got == ex::ChunkReader::Got::bad, "a spent reader took " + fuzz::show(line));
    if (got == ex::ChunkReader::Got::bad) spent = true;
    if (got != ex::ChunkReader::Got::message) continue;
    if (const auto* n = std::get_if<ex::Names>(&m)) check_names(n->files);
    if (const auto* r = std::get_if<ex::Rows>(&m)) check_names(r->files);
    const std::string text = ex::encode(m);
    FUZZ_CHECK(!text.empty() && text.back() == '\n', "an encoding without its line end");
    ex::ChunkReader again;
    ex::FromChunk back;
    const std::vector<std::string_view> lines = lines_of(std::string_view(text).substr(0, text.size() - 1));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const ex::ChunkReader::Got g = again.line(lines[i], back);
      FUZZ_CHECK(g == (i + 1 == lines.size() ? ex::ChunkReader::Got::message : ex::ChunkReader::Got::more),
                 "the encoding does not read back: " + fuzz::show(text));
    }
    FUZZ_CHECK(back == m, "the encoding reads back as another message: " + fuzz::show(text));
  }
}

void from_split(std::string_view input) {
  for (std::string_view line : lines_of(input)) {
    ex::FromSplit m;
    if (!ex::parse(line, m)) continue;
    if (const auto* at = std::get_if<ex::At>(&m)) FUZZ_CHECK(at->files.size() <= ex::kMaxFiles, "too many files");
    const std::string text = ex::encode(m);
    ex::FromSplit back;
    FUZZ_CHECK(ex::parse(std::string_view(text).substr(0, text.size() - 1), back) && back == m,
               "the encoding does not read back: " + fuzz::show(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    from_chunk(input);
  } else {
    from_split(input);
  }
  return 0;
}
