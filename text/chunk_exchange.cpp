/*
 * Turns the messages between a chunk and the split into lines of text and back. Each encode picks
 * the text by the variant's alternative and writes file counts from the vectors themselves. In the
 * other direction, parse handles one line at a time without state, while ChunkReader keeps a
 * message open across calls: its first line sets partial_ and left_, name lines fill it, and the
 * last one hands it over. Both directions of parsing share number and word, which consume the line
 * from the front.
 */
#include "text/chunk_exchange.hpp"

#include <charconv>

namespace text::exchange {

namespace {

// Joins lambdas into one overload set, so std::visit calls the one for the alternative held; an
// alternative without a matching lambda does not compile.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

std::string name_lines(const std::vector<std::string>& files) {
  std::string s;
  for (const std::string& f : files) s.append(f).append("\n");
  return s;
}

// Reads " N" from the front of `s`: one blank, then decimal digits alone.
bool number(std::string_view& s, std::uint64_t& n) {
  // From " 12 7" this gives n = 12 and leaves " 7". A value beyond 64 bits fails below with s
  // unchanged.
  if (s.size() < 2 || s[0] != ' ' || s[1] < '0' || s[1] > '9') return false;
  const auto [p, e] = std::from_chars(s.data() + 1, s.data() + s.size(), n);
  if (e != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

// `line` begins with `word`, taken off.
bool word(std::string_view& line, std::string_view w) {
  if (!line.starts_with(w)) return false;
  line.remove_prefix(w.size());
  return true;
}

bool usable_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxLine && name.find('\0') == std::string_view::npos &&
         name.find('\n') == std::string_view::npos;
}

}  // namespace

std::string encode(const FromChunk& m) {
  return std::visit(Visit{
                        [](const Names& n) {
                          return "names " + std::to_string(n.header) + " " + std::to_string(n.files.size()) + "\n" +
                                 name_lines(n.files);
                        },
                        [](const Rows& r) {
                          return "rows " + std::to_string(r.header) + " " + std::to_string(r.bytes) + " " +
                                 std::to_string(r.files.size()) + (r.normal ? " normal\n" : " last\n") +
                                 name_lines(r.files);
                        },
                        [](const Open&) { return std::string("open\n"); },
                        [](const Written& w) { return "written " + std::to_string(w.bytes) + "\n"; },
                    },
                    m);
}

std::string encode(const FromSplit& m) {
  return std::visit(Visit{
                        [](const Make&) { return std::string("make\n"); },
                        [](const At& a) {
                          std::string s = "at " + std::to_string(a.offset);
                          for (const FileAt& f : a.files) {
                            s.append(" ").append(std::to_string(f.dev)).append(" ").append(std::to_string(f.ino));
                          }
                          return s + "\n";
                        },
                    },
                    m);
}

ChunkReader::Got ChunkReader::line(std::string_view line, FromChunk& m) {
  // After one bad line every later call returns bad, since the start of the next message can no
  // longer be told.
  if (spent_ || line.size() > kMaxLine) {
    spent_ = true;
    return Got::bad;
  }
  auto files = [this]() -> std::vector<std::string>& {
    // Valid only while partial_ holds Names or Rows; with any other alternative std::get throws.
    return std::holds_alternative<Names>(partial_) ? std::get<Names>(partial_).files : std::get<Rows>(partial_).files;
  };
  // While names are due, a line is taken as a name whatever it says, even "open".
  if (left_ > 0) {
    if (!usable_name(line)) {
      spent_ = true;
      return Got::bad;
    }
    files().emplace_back(line);
    if (--left_ > 0) return Got::more;
    m = std::move(partial_);
    partial_ = Open{};
    return Got::message;
  }
  std::string_view s = line;
  std::uint64_t a = 0, b = 0, c = 0;
  bool ok = false;
  if (word(s, "names")) {
    ok = number(s, a) && number(s, c) && s.empty() && c <= kMaxFiles;
    if (ok) partial_ = Names{a, {}};
  } else if (word(s, "rows")) {
    // "rows 80 2400 2 normal" gives a = 80, b = 2400, c = 2 and leaves " normal".
    ok = number(s, a) && number(s, b) && number(s, c) && (s == " normal" || s == " last") && c <= kMaxFiles;
    if (ok) partial_ = Rows{a, b, s == " normal", {}};
  } else if (word(s, "written")) {
    ok = number(s, a) && s.empty();
    if (ok) {
      m = Written{a};
      return Got::message;
    }
  } else if (line == "open") {
    m = Open{};
    return Got::message;
  }
  if (!ok) {
    spent_ = true;
    return Got::bad;
  }
  // c has passed the kMaxFiles check, so the reservation stays small. With c = 0 the message is
  // complete at once.
  files().reserve(static_cast<std::size_t>(c));
  left_ = c;
  if (left_ > 0) return Got::more;
  m = std::move(partial_);
  partial_ = Open{};
  return Got::message;
}

bool parse(std::string_view line, FromSplit& m) {
  if (line == "make") {
    m = Make{};
    return true;
  }
  std::string_view s = line;
  At at;
  if (line.size() > kMaxLine || !word(s, "at") || !number(s, at.offset)) return false;
  // Numbers come in pairs: "at 500 8 21" gives one file, while "at 500 8" fails on the missing
  // inode. m is assigned only after the whole line has parsed.
  while (!s.empty()) {
    FileAt f;
    if (at.files.size() == kMaxFiles || !number(s, f.dev) || !number(s, f.ino)) return false;
    at.files.push_back(f);
  }
  m = std::move(at);
  return true;
}

}  // namespace text::exchange
