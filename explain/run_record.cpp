/*
 * Gathers what is needed to tell later how a run was made and turns it into JSON. start_record
 * comes before the monthly files are loaded and takes the date, folder, command, options and file
 * digests; finish_record adds the table's digest and the verdict counts once standard input has
 * been read to its end. record_json only formats the result, so it must come after both.
 */
#include "explain/run_record.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "explain/json_text.hpp"
#include "explain/run.hpp"
#include "gridmean/config.hpp"
#include "gridmean/monthly_name.hpp"
#include "text/run_end.hpp"

namespace explain {

namespace {

// Gives an empty string when the clock or the conversion fails, so a missing time does not end the
// run.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  char b[32] = "";
  if (now != static_cast<std::time_t>(-1) && ::gmtime_r(&now, &t))
    (void)std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &t);
  return b;
}

std::string working_folder() {
  std::string path(4096, '\0');
  // getcwd reports ERANGE when the path does not fit, and the buffer then doubles from 4096 bytes.
  // Any other error, such as a folder that has been removed, gives an empty path.
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  // Cuts the zero bytes that fill the buffer after the path.
  path.resize(std::strlen(path.c_str()));
  return path;
}

void put_count(std::string& s, std::uint64_t n) { s += std::to_string(n); }

}  // namespace

// Goes by year, then month, then domain, which fixes the order of the files in the record. An
// unreadable file is noted and the loop goes on, so the caller can name all of them at once.
MonthlyDigests digest_monthly_files() {
  MonthlyDigests d;
  d.files.reserve(static_cast<std::size_t>(gridmean::kYears) * gridmean::kMonths * gridmean::kDomains);
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      for (int domain = 1; domain <= gridmean::kDomains; ++domain) {
        MonthlyDigest m{std::string(gridmean::MonthlyName(year, month, domain).view()), {}};
        std::string reason;
        if (digest_file(m.name, m.digest, reason)) {
          d.files.push_back(std::move(m));
        } else {
          d.unreadable.push_back(m.name + ": " + reason);
        }
      }
    }
  }
  return d;
}

RunRecord start_record(const Options& options) {
  RunRecord r;
  r.date = utc_now();
  r.folder = working_folder();
  r.command = options.command;
  r.options = options.record_options;
  MonthlyDigests d = digest_monthly_files();
  // A record with gaps is not accepted: one unreadable file ends the run here, before the table's
  // header line is written.
  if (!d.unreadable.empty()) {
    std::string note;
    for (const std::string& u : d.unreadable) note += "gridmean-explain: monthly file " + u + "\n";
    note +=
        "gridmean-explain: cannot take the digests of the monthly files for the run's record; no verdicts written\n";
    text::end_with(kExitWouldStop, note);
  }
  r.monthly = std::move(d.files);
  return r;
}

// The rows exclude the record header: the caller passes its line number minus one, so a header and
// three records give 3. Verdict counts are stored by verdict value, and record_json reads them
// back by the same index.
void finish_record(RunRecord& record, TableDigest& table, std::uint64_t rows, const Tally& tally) {
  record.table_bytes = table.size();
  record.table_sha256 = table.hex();
  record.table_rows = rows;
  for (const VerdictKind& k : kVerdictKinds)
    record.verdicts[static_cast<std::size_t>(k.verdict)] = tally.count(k.verdict);
}

std::string record_json(const RunRecord& r) {
  std::string s = "{\n  \"record\": ";
  put_json_string(s, kRecordKind);
  s += ",\n  \"format\": " + std::to_string(kRecordFormat) + ",\n  \"program\": \"gridmean-explain\",\n  \"version\": ";
  put_json_string(s, GRIDMEAN_VERSION);
  s += ",\n  \"date\": ";
  put_json_string(s, r.date);
  s += ",\n  \"folder\": ";
  put_json_string(s, r.folder);
  s += ",\n  \"command\": [";
  for (std::size_t i = 0; i < r.command.size(); ++i) {
    if (i) s += ", ";
    put_json_string(s, r.command[i]);
  }
  s += "],\n  \"options\": {";
  for (std::size_t i = 0; i < r.options.size(); ++i) {
    s += i ? ",\n    " : "\n    ";
    put_json_string(s, r.options[i].first);
    s += ": ";
    put_json_string(s, r.options[i].second);
  }
  // Without options the brace closes at once, giving {}; otherwise it goes on its own line.
  s += r.options.empty() ? "}" : "\n  }";
  s += ",\n  \"table\": {\"source\": \"standard input\", \"rows\": ";
  put_count(s, r.table_rows);
  s += ", \"bytes\": ";
  put_count(s, r.table_bytes);
  s += ", \"sha256\": ";
  put_json_string(s, r.table_sha256);
  s += "},\n  \"verdicts\": {";
  for (const VerdictKind& k : kVerdictKinds) {
    // The loop has no index, so the first entry is recognised by its verdict; it alone gets no
    // comma before it.
    s += k.verdict == kVerdictKinds[0].verdict ? "\n    " : ",\n    ";
    put_json_string(s, k.name);
    s += ": ";
    put_count(s, r.verdicts[static_cast<std::size_t>(k.verdict)]);
  }
  s += "\n  },\n  \"monthly_files\": [";
  for (std::size_t i = 0; i < r.monthly.size(); ++i) {
    s += i ? ",\n    {\"name\": " : "\n    {\"name\": ";
    put_json_string(s, r.monthly[i].name);
    s += ", \"size\": ";
    put_count(s, r.monthly[i].digest.size);
    s += ", \"sha256\": ";
    put_json_string(s, r.monthly[i].digest.sha256);
    s += "}";
  }
  s += r.monthly.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

}  // namespace explain
