/*
 * Compares the inputs of a run with a saved JSON record and ends the process with a status that
 * tells whether they are the same. The record is read and validated in full first, so a malformed
 * one is refused before any input is digested. Then the monthly files are walked in the order of
 * year, month and domain, and the table on standard input is hashed last. Each difference adds a
 * line to one text, which is written in one go at the end.
 */
#include "explain/record_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "explain/run.hpp"
#include "explain/run_record.hpp"
#include "explain/sha256.hpp"
#include "gridmean/config.hpp"
#include "gridmean/monthly_name.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace explain {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  text::end_with(text::kExitRuntimeError, "gridmean-explain: cannot check against " + path + ": " + why + "\n");
}

// The record file's text: a regular file, at most kRecordLimit bytes.
std::string read_record_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; with it the open returns and the
  // type test below refuses the FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) refuse(path, std::strerror(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
  }
  std::string text;
  char buf[1 << 16];
  // Ends at the end of the file or at the first failure. An interrupted read leaves why empty, so
  // the loop simply reads again.
  while (why.empty()) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) why = std::strerror(errno);
      continue;
    }
    // Tested before the append, so the text held in memory never exceeds the limit; a file of
    // exactly kRecordLimit bytes is still accepted.
    if (text.size() + static_cast<std::size_t>(got) > kRecordLimit) {
      why = "larger than " + std::to_string(kRecordLimit) + " bytes, not a run record";
    } else {
      text.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // refuse does not return, so the descriptor is closed before this point on success and on
  // failure alike.
  if (!why.empty()) refuse(path, why);
  return text;
}

// What a record says of one input.
struct Recorded {
  std::uint64_t size = 0;
  std::string sha256;
};

// Digests are later compared as plain text, so just one spelling is let in: 64 lowercase
// hexadecimal digits. Uppercase ones are refused here instead of showing up as a changed input.
bool is_digest(const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The size and digest of `entry`, an object with both; false when they are
// not there or of the wrong kind.
bool read_entry(const json& entry, const char* size_key, Recorded& r) {
  if (!entry.is_object()) return false;
  const auto size = entry.find(size_key);
  const auto sha = entry.find("sha256");
  // A negative or fractional size is not an unsigned number and fails here. On failure r is left
  // as it was.
  if (size == entry.end() || !size->is_number_unsigned() || sha == entry.end() || !is_digest(*sha)) return false;
  r.size = size->get<std::uint64_t>();
  r.sha256 = sha->get<std::string>();
  return true;
}

std::string described(std::uint64_t size, const std::string& sha256) {
  return std::to_string(size) + " bytes, SHA-256 " + sha256;
}

// The record table on standard input: its size and digest.
Recorded digest_stdin() {
  Sha256 sha;
  Recorded r;
  char buf[1 << 16];
  while (true) {
    const ssize_t got = ::read(0, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      text::end_with(text::kExitRuntimeError,
                     std::string("gridmean-explain: cannot read the record table on standard input: ") +
                         std::strerror(errno) + "\n");
    }
    // The bytes are hashed as they arrive, with no parsing, so even a changed line ending counts
    // as a change. The table is never held in memory as a whole.
    sha.add(buf, static_cast<std::size_t>(got));
    r.size += static_cast<std::uint64_t>(got);
  }
  r.sha256 = sha.hex();
  return r;
}

}  // namespace

void check_record(const std::string& path) {
  const std::string text = read_record_file(path);
  json record;
  try {
    record = json::parse(text);
  } catch (const json::parse_error& e) {
    refuse(path, std::string("not JSON: ") + e.what());
  }
  // is_object has to come first: looking up a string key in an array or a number would throw. On
  // an object, a missing key yields null, which then fails the type test and leads to the refusal.
  if (!record.is_object() || !record["record"].is_string() || record["record"].get<std::string>() != kRecordKind) {
    refuse(path, "not a run record of gridmean-explain (no \"record\": \"" + std::string(kRecordKind) + "\")");
  }
  if (!record["format"].is_number_integer() || record["format"].get<long long>() != kRecordFormat) {
    refuse(path, "a run record of another form than " + std::to_string(kRecordFormat));
  }
  Recorded table;
  if (!read_entry(record["table"], "bytes", table))
    refuse(path, "the record table's \"bytes\" or \"sha256\" is missing");
  const json& files = record["monthly_files"];
  if (!files.is_array()) refuse(path, "no \"monthly_files\" list");
  std::map<std::string, Recorded, std::less<>> recorded;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& f = files[i];
    Recorded r;
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !read_entry(f, "size", r)) {
      refuse(path, "monthly file " + std::to_string(i + 1) + " of the list lacks a name, a size or a SHA-256");
    }
    // emplace does not overwrite, so a second entry of the same name is noticed here; otherwise it
    // would be unclear which digest counts. The dump escapes control and non-ASCII characters, so
    // the message stays on one line.
    if (!recorded.emplace(f["name"].get<std::string>(), r).second) {
      refuse(path, "monthly file " + f["name"].dump(-1, ' ', true) + " listed twice");
    }
  }

  // Only the 108 monthly files are ever opened, whatever the record names.
  for (const auto& entry : recorded) {
    const auto month = gridmean::match_monthly_name(entry.first);
    if (!month || !month->in_period()) {
      refuse(path,
             "it names a file that is not one of the 108 monthly files: " + json(entry.first).dump(-1, ' ', true));
    }
  }

  // Nothing of the check may land on an input.
  text::refuse_stdout_onto_stdin("the record table read from standard input");
  text::refuse_stdout_onto_file(path, "the run record checked against");

  std::string out;
  int differ = 0, inputs = 0;
  const MonthlyDigests now = digest_monthly_files();
  // Two cursors, one into the digested files and one into the unreadable ones. The walk relies on
  // both lists being in its own order. If the second file is unreadable, now.files[1] already
  // holds the third one's name, so the comparison fails, the unreadable cursor moves on and the
  // file cursor waits for the next turn.
  std::size_t next_file = 0, next_unreadable = 0;
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      for (int domain = 1; domain <= gridmean::kDomains; ++domain) {
        ++inputs;
        const std::string name(gridmean::MonthlyName(year, month, domain).view());
        const auto was = recorded.find(name);
        const bool readable = next_file < now.files.size() && now.files[next_file].name == name;
        if (!readable) {
          ++differ;
          out += "missing: " + now.unreadable[next_unreadable++] + "\n";
          if (was != recorded.end()) recorded.erase(was);
          continue;
        }
        const FileDigest& d = now.files[next_file++].digest;
        // A file that is present but not listed in the record counts as a difference too, so a
        // record with a shortened list cannot give "unchanged".
        if (was == recorded.end()) {
          ++differ;
          out += "changed: " + name + ": " + described(d.size, d.sha256) + " (not in the record)\n";
          continue;
        }
        if (was->second.size != d.size || was->second.sha256 != d.sha256) {
          ++differ;
          out += "changed: " + name + ": " + described(d.size, d.sha256) +
                 " (recorded: " + described(was->second.size, was->second.sha256) + ")\n";
        }
        recorded.erase(was);
      }
    }
  }
  // The table counts as one more input: 108 files and the table make 109, so one missing file and
  // a changed table read "2 of the 109". The "unchanged" line takes the 1 off again.
  ++inputs;
  const Recorded t = digest_stdin();
  if (t.size != table.size || t.sha256 != table.sha256) {
    ++differ;
    out += "changed: the record table on standard input: " + described(t.size, t.sha256) +
           " (recorded: " + described(table.size, table.sha256) + ")\n";
  }
  const std::string date = record["date"].is_string() ? record["date"].get<std::string>() : "";
  // Another version may explain the same inputs otherwise: said, not counted.
  const std::string version = record["version"].is_string() ? record["version"].get<std::string>() : "";
  if (version != GRIDMEAN_VERSION) {
    out += "note: the record was written by gridmean-explain " + (version.empty() ? "of no stated version" : version) +
           ", this is " GRIDMEAN_VERSION "\n";
  }
  if (differ == 0) {
    out += "unchanged: the " + std::to_string(inputs - 1) + " monthly files and the record table are those of " + path +
           (date.empty() ? "" : " (" + date + ")") + "\n";
  } else {
    out += "differ: " + std::to_string(differ) + " of the " + std::to_string(inputs) + " inputs are not those of " +
           path + (date.empty() ? "" : " (" + date + ")") + "\n";
  }
  // Nothing is put out before this point, so a failed read of the table ends the run without a
  // partial list of differences.
  text::OutputStream& o = text::output(text::kStdout);
  o.put(out);
  o.end_write(false);
  text::end_with(differ == 0 ? text::kExitSuccess : kExitWouldStop, "");
}

}  // namespace explain
