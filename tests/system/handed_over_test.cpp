// What the system hands a program at its start: a file size limit, as batch
// schedulers set it (ulimit -f), and standard descriptors that may be closed
// (<&-, >&-, 2>&-). A write past the limit fails with "File too large" and is
// reported like any refused write; it never kills a program. A closed
// standard stream is a stream that cannot be read or written (exit status
// 2); no file of the run ever takes its place.
#include <gtest/gtest.h>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const std::string kTable = sys::kGridHeader + sys::grid_records(0, 40);

// gridmean's own writes past the limit are in output_faults_test.cpp; these
// are its companions'.
struct LimitCase {
  const char* label;
  std::string binary;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, WriteFailsAndIsReported) {
  const LimitCase& c = GetParam();
  e2e::Workdir w;
  sys::write_store(w);
  const sys::Result r = sys::run(w, kTable, {.file_size_limit = 500, .binary = c.binary, .args = c.args});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FileSizeLimit,
    testing::Values(LimitCase{"Explain", GRIDMEAN_EXPLAIN_BINARY, {}, 2},
                    LimitCase{"Sample", GRIDMEAN_SAMPLE_BINARY, {"--out", "sample", "--columns", "1"}, 1}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.label); });

struct ClosedCase {
  const char* label;
  bool in, out, err;  // which standard descriptor is closed
  std::string table;
  const char* stream;  // the stream the report names, when standard error is open
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.label; }

class ClosedDescriptor : public testing::TestWithParam<ClosedCase> {};

// The run ends as with a stream that refuses every use, and the files of the
// run hold what they hold after a run with the stream open that ends there
// (closed standard input reads like an empty one).
TEST_P(ClosedDescriptor, IsAStreamThatCannotBeUsed) {
  const ClosedCase& c = GetParam();
  e2e::Workdir open_dir, w;
  sys::write_store(open_dir);
  sys::write_store(w);
  const std::string monthly = w.read("PM_Jorv_SFBA1KM.200001.csv");
  const sys::Result r = sys::run(w, c.table, {.close_stdin = c.in, .close_stdout = c.out, .close_stderr = c.err});
  const sys::Result open = sys::run(open_dir, c.in ? "" : c.table);
  EXPECT_EQ(r.status, 2) << r.err;
  if (!c.err) {
    EXPECT_TRUE(contains(r.err, c.stream)) << r.err;
    EXPECT_TRUE(contains(r.err, "Bad file descriptor")) << r.err;
  }
  if (c.out) {
    EXPECT_FALSE(w.exists("pm25.csv"));
  } else {
    EXPECT_EQ(r.out, open.out);
    EXPECT_EQ(w.read("pm25.csv"), open_dir.read("pm25.csv"));
  }
  EXPECT_EQ(w.read("PM_Jorv_SFBA1KM.200001.csv"), monthly);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptor,
                         testing::Values(
                             // The first series file would be read as the record table.
                             ClosedCase{"StandardInput", true, false, false, kTable, "(unit = 5, file = 'stdin')"},
                             ClosedCase{"StandardOutput", false, true, false, kTable, "(unit = 6, file = 'stdout')"},
                             // The report of the unreadable record would land inside a series file.
                             ClosedCase{"StandardError", false, false, true, kTable + "7,36,58,SFBA,2000,1,2000,x\n",
                                        ""}),
                         [](const testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.label); });

}  // namespace
