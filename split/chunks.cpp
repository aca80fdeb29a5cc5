/*
 * Builds a run's chunk records and, once a chunk's gridmean has exited, settles its status and
 * measures its files. The paths make_table sets are where chunk_ended looks, unless a caller has
 * pointed the record elsewhere in between. Header lengths come from scanning the files' own bytes.
 */
#include "split/chunks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/names.hpp"

namespace split {

ChunkTable make_table(const Layout& layout, std::uint64_t table_bytes, const std::string& run,
                      const std::string& work) {
  ChunkTable t;
  t.run = run;
  t.header = layout.header;
  t.table_bytes = table_bytes;
  // Numbers start at 1 and are pushed in order, which ChunkTable::at relies on when it indexes
  // chunks[k - 1].
  for (std::uint64_t k = 1; k <= layout.chunks.size(); ++k) {
    Chunk c;
    c.number = k;
    c.range = layout.chunks[k - 1];
    c.folder = work + "/" + chunk_folder_name(k);
    c.summary = c.folder + ".out";
    t.chunks.push_back(std::move(c));
  }
  return t;
}

std::string new_run_identity() {
  char host[256] = "";
  // The last byte is kept out of the call and stays zero, so a name cut short is still terminated.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string id = host[0] ? host : "host";
  for (char& c : id) {
    if (c == ' ' || c == '\n') c = '_';
  }
  return id + "-" + std::to_string(::getpid()) + "-" + std::to_string(ns);
}

std::uint64_t header_bytes(int fd, std::uint64_t size, bool summary, const std::string& path) {
  static constexpr std::string_view kHead = "idnumber,";
  char block[65536];
  std::uint64_t at = 0;
  // The match state outlives a block, so a line start split between two reads is still recognised.
  std::size_t matched = 0;
  bool candidate = true;
  while (at < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - at));
    const ssize_t got = ::pread(fd, block, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die_errno("cannot read " + path);
    if (got == 0) break;
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < n; ++i) {
      const char b = block[i];
      if (b == '\n') {
        // For a summary "a\nidnumber,x\n1\n", the first line feed resets the match; the second, at
        // offset 12 with all 9 bytes matched, returns 13.
        if (!summary || (candidate && matched == kHead.size())) return at + i + 1;
        matched = 0;
        candidate = true;
      } else if (summary && candidate && matched < kHead.size()) {
        if (b == kHead[matched]) {
          ++matched;
        } else {
          candidate = false;
        }
      }
    }
    at += n;
  }
  return size;
}

namespace {

OutputFile measure(const std::string& path, const std::string& name, bool summary) {
  OutputFile f;
  f.name = name;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) die_errno("cannot read " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) die_errno("cannot read " + path);
  f.bytes = static_cast<std::uint64_t>(st.st_size);
  f.head = header_bytes(fd.get(), f.bytes, summary, path);
  return f;
}

}  // namespace

void chunk_ended(ChunkTable& table, std::uint64_t k) {
  Chunk& c = table.at(k);
  c.phase = Phase::ended;
  const std::uint64_t input = table.input(k);
  // Only a normal end is checked: a chunk that already failed keeps its own status and report.
  // With a header of 50 bytes and a range of 1000, read must reach 1050.
  if (c.normal() && c.read < input) {
    // A gridmean that exits 0 without its whole table has left records out.
    c.status = 2;
    c.err = "gridmean-split: gridmean of chunk " + std::to_string(k) + " ended without reading all of its table (" +
            std::to_string(c.read) + " of " + std::to_string(input) + " bytes)\n";
  }
  c.summary_file = measure(c.summary, "summary.csv", true);
  // Emptied first, so measuring a chunk again does not list its files twice.
  c.series.clear();
  for (const std::string& name : output_files(c.folder))
    c.series.push_back(measure(c.folder + "/" + name, name, false));
}

}  // namespace split
