// Runs that must not start, as they would cost the user's data before doing
// anything useful: --help, -h and --version answer on standard output and
// open nothing; any other argument is ignored. A terminal on standard input
// gets a hint on standard error instead of a run that waits for typing after
// cutting the series files of the last run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The series file an earlier run left in the folder.
const std::string kEarlierSeries = "id,YY_in,MM_in,YY_out,MM_out,t1 \r\n1,2000,1,2000,1,  0.100E+01 \r\n \r\n";

struct AnswerCase {
  const char* label;
  std::vector<std::string> args;
  bool terminal;  // standard input is a terminal
  int status;
  const char* out;  // standard output begins with it
  const char* err;  // standard error holds it
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, NothingIsOpened) {
  const AnswerCase& c = GetParam();
  e2e::Workdir w;
  sys::write_store(w);
  w.write("pm25.csv", kEarlierSeries);
  std::string terminal;
  int master = -1;
  if (c.terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    terminal = ::ptsname(master);
  }
  const sys::Result r = sys::run(w, "", {.stdin_file = terminal, .timeout_seconds = 60, .args = c.args});
  if (master >= 0) ::close(master);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
  if (!*c.out) {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(contains(r.out, "reading file:")) << "the run started";
  EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  EXPECT_EQ(w.read("pm25.csv"), kEarlierSeries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    testing::Values(
        AnswerCase{"Help", {"--help"}, false, 0, "Usage: gridmean < records.csv", ""},
        AnswerCase{"ShortHelp", {"-h"}, false, 0, "Usage: gridmean < records.csv", ""},
        AnswerCase{"Version", {"--version"}, false, 0, "gridmean " GRIDMEAN_VERSION "\n", ""},
        AnswerCase{
            "VersionAfterAnIgnoredArgument", {"x", "--version"}, false, 0, "gridmean " GRIDMEAN_VERSION "\n", ""},
        // Asked at a terminal, the answer comes before the terminal matters.
        AnswerCase{"HelpAtATerminal", {"--help"}, true, 0, "Usage: gridmean", ""},
        AnswerCase{"Terminal",
                   {},
                   true,
                   2,
                   "",
                   "the record table comes on standard input, not from the terminal.\n"
                   "Usage: gridmean < records.csv > summary.csv\nSee man gridmean"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// Any other argument is ignored: the run is the run without arguments.
TEST(Arguments, OthersAreIgnored) {
  e2e::Workdir plain, w;
  sys::write_store(plain);
  sys::write_store(w);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  const sys::Result expected = sys::run(plain, table);
  const sys::Result r = sys::run(w, table, {.args = {"--helpx", "-v", "help"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(w.read("pm25.csv"), plain.read("pm25.csv"));
}

}  // namespace
