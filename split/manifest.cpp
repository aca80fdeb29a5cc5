/*
 * Turns the state of a work folder, a chunk or a part into lines of text and back, and checks
 * files on disk against that text before a merge uses them. Writing fills a Manifest from a
 * ChunkTable and renders it; reading parses the text, and the result is copied into a Chunk only
 * when run, chunk count and number agree. Work folders take two calls: read_work rebuilds the
 * table, then check_chunks compares the files' sizes. Parts are read and checked in one pass by
 * read_parts, checksums included. The parser reports bad text by returning false with a reason,
 * while the table functions die.
 */
#include "split/manifest.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "split/checksum.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/layout.hpp"
#include "split/names.hpp"
#include "split/signals.hpp"

namespace split {

namespace {

constexpr std::string_view kFirstLine = "gridmean-split manifest 1";

// The name comes last so that it may hold spaces: 120 bytes with a first line of 20 gives "file
// 120 20 a b.csv". The checksum line must follow at once, as the parser gives it to the latest
// file read.
void add_file(std::string& text, const OutputFile& f) {
  text += "file " + std::to_string(f.bytes) + " " + std::to_string(f.head) + " " + f.name + "\n";
  if (f.summed) text += "xxh3 " + std::to_string(f.sum) + "\n";
}

// The whole text must be one unsigned decimal: "0012" gives 12, while "", "-1", "12x" and a value
// past 64 bits fail. After a failure v may still have changed, so callers must not use it.
bool number(std::string_view text, std::uint64_t& v) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

namespace {

// The file at `path` is as the manifest's entry `f` says; else dies naming
// `label` (the chunk or part) and the file.
void check_file(const std::string& path, const OutputFile& f, const std::string& label) {
  struct stat st;
  // lstat does not follow links, so a symbolic link put in the file's place is refused below as no
  // regular file.
  if (::lstat(path.c_str(), &st) != 0) die(label + ": " + f.name + " is missing (" + path + ")");
  if (!S_ISREG(st.st_mode)) die(label + ": " + f.name + " is no regular file (" + path + ")");
  if (static_cast<std::uint64_t>(st.st_size) != f.bytes) {
    die(label + ": " + f.name + " is " + std::to_string(st.st_size) + " bytes, its manifest says " +
        std::to_string(f.bytes) + " (" + path + " was changed or cut)");
  }
}

// A part's file has the checksum of its manifest; else dies naming it.
void check_sum(const std::string& path, const OutputFile& f, const std::string& label) {
  // An entry without a checksum fails rather than passing unchecked.
  if (!f.summed) die(label + ": " + f.name + " has no checksum in its manifest (" + path + " cannot be checked)");
  std::uint64_t sum = 0;
  if (!file_checksum(path, sum)) die_errno(label + ": cannot read " + path);
  if (sum != f.sum) {
    die(label + ": " + f.name + " is not what its part was made with (its checksum differs: " + path +
        " was altered, or comes from another run)");
  }
}

// Chunk or part `c` against manifest `m` of run `run` with `n` chunks.
void take_manifest(Chunk& c, const Manifest& m, const std::string& run, std::uint64_t n, const std::string& label,
                   const std::string& path) {
  // c.number must be set before the call: comparing it with the manifest's own number catches a
  // folder that was renamed or swapped, even within one run.
  if (m.run != run || m.chunks != n || m.chunk != c.number) {
    die(label + ": " + path + " is of another run (" + m.run + ", chunk " + std::to_string(m.chunk) + " of " +
        std::to_string(m.chunks) + ")");
  }
  c.attempt = m.attempt;
  c.status = m.status;
  // Empty for a chunk's manifest, since chunk_manifest sets no report; read_work then fills c.err
  // from the .err file.
  c.err = m.report;
  c.read = m.read;
  c.summary_file = m.summary;
  c.series = m.series;
  c.phase = Phase::ended;
}

}  // namespace

Manifest work_manifest(const ChunkTable& table, const std::string& data) {
  Manifest m;
  m.run = table.run;
  m.chunks = table.size();
  m.header = table.header;
  m.table_bytes = table.table_bytes;
  m.data = data;
  return m;
}

// Leaves the report empty and copies the file entries as the chunk has them; the merge adds the
// report and the checksums when it makes a part.
Manifest chunk_manifest(const ChunkTable& table, std::uint64_t k) {
  const Chunk& c = table.at(k);
  Manifest m;
  m.run = table.run;
  m.chunks = table.size();
  m.chunk = k;
  m.attempt = c.attempt;
  m.status = c.status;
  m.read = c.read;
  m.summary = c.summary_file;
  m.series = c.series;
  return m;
}

void write_manifest(const std::string& path, const Manifest& m) {
  if (!write_file_atomically(path, manifest_text(m))) die_errno("cannot write " + path);
}

std::string manifest_text(const Manifest& m) {
  std::string text(kFirstLine);
  text += "\nrun " + m.run + "\nchunks " + std::to_string(m.chunks) + "\nchunk " + std::to_string(m.chunk) + "\n";
  if (m.chunk == 0) {
    text +=
        "header " + std::to_string(m.header) + "\ntable " + std::to_string(m.table_bytes) + "\ndata " + m.data + "\n";
  } else {
    text += "job " + m.attempt.job + "\ntask " + m.attempt.task + "\nrestart " + m.attempt.restart + "\n";
    text += "status " + std::to_string(m.status) + "\nread " + std::to_string(m.read) + "\n";
    add_file(text, m.summary);
    for (const OutputFile& f : m.series) add_file(text, f);
    // The report is raw text that may contain line feeds, so its length goes first and it is
    // written last: "a\nb" becomes "report 3" followed by those three bytes.
    text += "report " + std::to_string(m.report.size()) + "\n" + m.report;
  }
  return text;
}

bool read_manifest(const std::string& path, Manifest& m, std::string& why) {
  std::string text;
  if (!read_file(path, text)) {
    m = Manifest{};
    why = path + " is missing (" + reason(errno) + ")";
    return false;
  }
  return parse_manifest(text, path, m, why);
}

bool parse_manifest(std::string_view text, const std::string& path, Manifest& m, std::string& why) {
  m = Manifest{};
  std::string_view rest = text;
  bool first = true, have_summary = false;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // A last line without its line feed counts as cut off: rest stays non-empty, and the test
    // after the loop refuses the text.
    if (lf == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    if (first) {
      if (line != kFirstLine) break;
      first = false;
      continue;
    }
    const std::size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp), value = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    std::uint64_t n = 0;
    // Stays true for a key that no branch knows, so such a line is skipped.
    bool ok = true;
    if (key == "run") {
      m.run = value;
    } else if (key == "chunks") {
      ok = number(value, m.chunks);
    } else if (key == "chunk") {
      ok = number(value, m.chunk);
    } else if (key == "header") {
      ok = number(value, m.header);
    } else if (key == "table") {
      ok = number(value, m.table_bytes);
    } else if (key == "data") {
      m.data = value;
    } else if (key == "job") {
      m.attempt.job = value;
    } else if (key == "task") {
      m.attempt.task = value;
    } else if (key == "restart") {
      m.attempt.restart = value;
    } else if (key == "status") {
      // The bound keeps the value in the range of a process exit status, 0 to 255, and makes the
      // cast to int lossless.
      ok = number(value, n) && n < 256;
      m.status = static_cast<int>(n);
    } else if (key == "read") {
      ok = number(value, m.read);
    } else if (key == "report") {
      // The report's bytes follow this line and are taken out of rest whole, so that lines inside
      // them are not read as keys. The length may equal what is left but not exceed it.
      ok = number(value, n) && n <= rest.size();
      if (ok) {
        m.report = rest.substr(0, n);
        rest.remove_prefix(n);
      }
    } else if (key == "xxh3") {
      // The checksum of the file on the line before.
      OutputFile* f = !m.series.empty() ? &m.series.back() : (have_summary ? &m.summary : nullptr);
      // Refused when no file line came before, or when that file already has a checksum.
      ok = f && !f->summed && number(value, f->sum);
      if (ok) f->summed = true;
    } else if (key == "file") {
      // Only the first two spaces separate fields. In "120 20 a b.csv" a is 3 and b is 6, giving
      // 120, 20 and the name "a b.csv". With fewer than two spaces b is npos and the line is
      // damaged.
      const std::size_t a = value.find(' '), b = a == std::string_view::npos ? a : value.find(' ', a + 1);
      OutputFile f;
      ok = b != std::string_view::npos && number(value.substr(0, a), f.bytes) &&
           number(value.substr(a + 1, b - a - 1), f.head) && f.head <= f.bytes;
      if (ok) {
        f.name = value.substr(b + 1);
        // The first file line is the summary and the later ones are series files, the order in
        // which manifest_text writes them.
        if (!have_summary) {
          m.summary = f;
          have_summary = true;
        } else {
          m.series.push_back(f);
        }
      }
    }
    if (!ok) {
      why = path + " is damaged (line '" + std::string(line) + "')";
      return false;
    }
  }
  // A non-empty rest means the loop stopped early. The summary is required only for a chunk or
  // part, as the work folder's own manifest (chunk 0) lists no files.
  if (first || !rest.empty() || m.run.empty() || m.chunks == 0 || (m.chunk != 0 && !have_summary)) {
    why = path + " is no manifest of gridmean-split";
    return false;
  }
  return true;
}

ChunkTable read_work(const std::string& work, Manifest& manifest) {
  std::string why;
  if (!read_manifest(work + "/manifest", manifest, why)) die(work + " holds no split table: " + why);
  std::string text;
  Layout layout;
  if (!read_file(work + "/layout", text) || !parse_layout(text, layout) || layout.chunks.size() != manifest.chunks ||
      layout.header != manifest.header) {
    die(work + " holds no split table: its layout does not agree with its manifest");
  }
  ChunkTable table = make_table(layout, manifest.table_bytes, manifest.run, work);
  for (Chunk& c : table.chunks) {
    const std::string label = "chunk " + std::to_string(c.number);
    struct stat st;
    // The status file is the sign that a chunk has ended. It is written after the manifest, so
    // once it exists an unreadable manifest is an error, not a chunk still to be run.
    if (::stat((c.folder + ".status").c_str(), &st) != 0) continue;  // not run
    Manifest m;
    if (!read_manifest(c.folder + ".manifest", m, why)) die(label + ": " + why);
    take_manifest(c, m, table.run, table.size(), label, c.folder + ".manifest");
    // Must come after take_manifest, which overwrites c.err.
    if (!read_file(c.folder + ".err", c.err)) die_errno(label + ": cannot read " + c.folder + ".err");
  }
  return table;
}

// Compares sizes, not contents. Chunks after the first that did not end normally are not looked
// at, so they may be missing or not run.
void check_chunks(const ChunkTable& table) {
  for (const Chunk& c : table.chunks) {
    const std::string label = "chunk " + std::to_string(c.number);
    if (c.phase != Phase::ended) die(label + " has not run (no " + c.folder + ".status)");
    check_file(c.summary, c.summary_file, label);
    for (const OutputFile& f : c.series) check_file(c.folder + "/" + f.name, f, label);
    // A series file the manifest does not name was made after the chunk ended.
    for (const std::string& name : output_files(c.folder)) {
      if (std::none_of(c.series.begin(), c.series.end(), [&](const OutputFile& f) { return f.name == name; })) {
        die(label + ": " + c.folder + "/" + name + " is not in its manifest");
      }
    }
    if (!c.normal()) break;  // the merge ends there
  }
}

ChunkTable read_parts(const std::string& from) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) die(from + " holds no part-0001");
  Manifest first;
  std::string why;
  const std::string first_path = from + "/" + part_folder_name(1) + "/.manifest";
  if (::stat((from + "/" + part_folder_name(1)).c_str(), &st) != 0) die(from + " holds no part-0001");
  if (!read_manifest(first_path, first, why)) die(part_folder_name(1) + ": " + why);
  // Part 1 sets the run and the number of parts that the others must agree with.
  const std::uint64_t n = first.chunks;
  ChunkTable table;
  table.run = first.run;
  // Every part folder there, to find missing and extra ones.
  std::vector<std::uint64_t> found;
  if (DIR* dir = ::opendir(from.c_str())) {
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      std::uint64_t k = 0;
      // "part-0001" gives 1; a name with anything but digits after the dash is ignored.
      if (name.starts_with("part-") && number(name.substr(5), k)) found.push_back(k);
    }
    ::closedir(dir);
  }
  for (std::uint64_t k : found) {
    if (k == 0 || k > n)
      die(part_folder_name(k) + ": an extra part (the parts' manifests say " + std::to_string(n) + ")");
  }
  for (std::uint64_t k = 1; k <= n; ++k) {
    // Checked for each part because the checksums read every file whole, which can take long.
    check_interrupt();
    const std::string part = from + "/" + part_folder_name(k), label = part_folder_name(k);
    if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) die(label + " is missing (" + part + ")");
    Manifest m;
    if (!read_manifest(part + "/.manifest", m, why)) die(label + ": " + why);
    Chunk c;
    c.number = k;
    c.folder = part;
    c.summary = part + "/summary.csv";
    take_manifest(c, m, first.run, n, label, part + "/.manifest");
    check_file(c.summary, c.summary_file, label);
    // Comes after the size check, so a cut file is reported without being read.
    check_sum(c.summary, c.summary_file, label);
    for (const OutputFile& f : c.series) {
      check_file(part + "/" + f.name, f, label);
      check_sum(part + "/" + f.name, f, label);
    }
    for (const std::string& name : output_files(part)) {
      // In a part the summary lies beside the series files, so it is exempt here and was checked
      // above.
      if (name != "summary.csv" &&
          std::none_of(c.series.begin(), c.series.end(), [&](const OutputFile& f) { return f.name == name; })) {
        die(label + ": " + name + " is not in its manifest (" + part + "/" + name + ")");
      }
    }
    // Read before the move below, which leaves c without its contents.
    const bool normal = c.normal();
    table.chunks.push_back(std::move(c));
    // The table can therefore hold fewer chunks than the manifests' count n.
    if (!normal) break;  // the merge ends there; the parts after it are of no use
  }
  return table;
}

}  // namespace split
