// The record of a run (--record FILE.json, and the report's "How this was
// made"): what produced the verdicts, so that a result can be traced to its
// inputs and checked against them later (record_check.hpp). It holds the
// program and its version, the date (UTC), the folder and the command, the
// caller's own options (--record-option, e.g. the R and Python packages'
// arguments), the size and SHA-256 of each of the 108 monthly files, the
// size, SHA-256 and count of record lines of the record table read from
// standard input, and the count of every verdict. Written as JSON, UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "explain/options.hpp"
#include "explain/sha256.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "text/line_input.hpp"

namespace explain {

// The form of the record, written in it: a reader refuses a record of
// another form.
inline constexpr std::string_view kRecordKind = "gridmean-explain run record";
inline constexpr int kRecordFormat = 1;

struct MonthlyDigest {
  std::string name;
  FileDigest digest;
};

// The digest of the record table, taken as line input reads it: every byte
// of standard input, in order, whether it is a file or a pipe.
class TableDigest final : public text::ByteWatcher {
 public:
  void bytes(const char* data, std::size_t n) override {
    sha_.add(data, n);
    size_ += n;
  }
  std::uint64_t size() const { return size_; }
  std::string hex() { return sha_.hex(); }

 private:
  Sha256 sha_;
  std::uint64_t size_ = 0;
};

struct RunRecord {
  std::string date;    // the run's start, YYYY-MM-DDThh:mm:ssZ
  std::string folder;  // the working folder, where the monthly files are
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<MonthlyDigest> monthly;  // the 108 files in the loader's order
  std::uint64_t table_bytes = 0;
  std::uint64_t table_rows = 0;  // record lines after the header
  std::string table_sha256;
  std::array<std::uint64_t, kVerdicts> verdicts{};
};

// The digests of the 108 monthly files in the loader's order; a file that
// cannot be read is one of `unreadable` (in order) and has no digest.
struct MonthlyDigests {
  std::vector<MonthlyDigest> files;
  std::vector<std::string> unreadable;  // "NAME: reason"
};
MonthlyDigests digest_monthly_files();

// The record's start: the date, the folder, the command and the caller's
// options, and the monthly files' digests. A monthly file that cannot be
// read (it vanished since the check) ends the run with status 1.
RunRecord start_record(const Options& options);

// The end of the run: the table's digest and count, the verdicts' counts.
void finish_record(RunRecord& record, TableDigest& table, std::uint64_t rows, const Tally& tally);

// The record as JSON text, ended by LF.
std::string record_json(const RunRecord& record);

}  // namespace explain
