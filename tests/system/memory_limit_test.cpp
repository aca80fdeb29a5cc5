// Runs under a limit on the address space (`ulimit -v`, as batch schedulers
// set it), swept in small steps from a limit where the monthly values do not
// fit to one where the run succeeds. Wherever memory runs out, also past the
// store (series files, buffers, a map's grid), the run ends with the memory
// error (status 1) and keeps its whole lines, or succeeds; it never dies by a
// signal with its output lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

struct Case {
  const char* label;
  std::string binary;
  std::vector<std::string> args;
  bool progress;  // writes progress lines
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class MemoryLimit : public testing::TestWithParam<Case> {};

TEST_P(MemoryLimit, EveryLimitEndsWithStatusZeroOrOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit swept here";
#endif
  const Case& c = GetParam();
  e2e::Workdir w;
  // 30 value columns: 190 MiB of monthly values.
  std::string header = "GridX,GridY";
  for (int k = 1; k <= 30; ++k) header += ",v" + std::to_string(k);
  sys::write_store(w, header);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 200);

  const auto run_at = [&](long kb) {
    std::vector<std::string> args = {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\"", c.binary};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return sys::run(w, table, {.timeout_seconds = 60, .binary = "/bin/sh", .args = args});
  };

  // The smallest limit that succeeds, within a KiB.
  long low = 64L * 1024, high = 1024L * 1024;  // KiB: fails, succeeds
  ASSERT_EQ(run_at(high).status, 0);
  ASSERT_NE(run_at(low).status, 0);
  while (high - low > 1) {
    const long mid = (low + high) / 2;
    (run_at(mid).status == 0 ? high : low) = mid;
  }

  // Down from there in steps of 16 KiB, past the limit where the monthly
  // values stop fitting: gridmean then ends after the first progress line
  // and the nfield3 line, eight times in a row; gridmean-explain writes
  // nothing before, so it is swept 6 MiB down.
  int store_failures = 0, status = 0;
  for (long kb = high; kb > high - 6L * 1024 && store_failures < 8; kb -= 16) {
    const sys::Result r = run_at(kb);
    status = r.status;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "ulimit -v " << kb << ": status " << r.status << "\n" << r.err;
    if (r.status == 1) {
      EXPECT_NE(r.err.find("Allocation would exceed memory limit\n"), std::string::npos) << kb << ": " << r.err;
      EXPECT_TRUE(sys::whole_lines(r.out)) << kb;
    }
    store_failures = r.status == 1 && r.out.ends_with(" nfield3: " + sys::i11(32) + "\r\n") ? store_failures + 1 : 0;
  }
  EXPECT_EQ(status, 1) << "the sweep ended where the run succeeds";
  if (c.progress) {
    EXPECT_EQ(store_failures, 8) << "the sweep never reached a limit where the monthly values do not fit";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryLimit,
                         testing::Values(Case{"Gridmean", GRIDMEAN_BINARY, {}, true},
                                         Case{"ExplainWithMap", GRIDMEAN_EXPLAIN_BINARY, {"--map", "map.svg"}, false}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Limits just above what a program needs to start: the system's own
// emergency store for exceptions may not have been had, and the first
// allocation that fails must still end the run with the memory error, not
// an abort. Below the sweep's lower end the system cannot even load the
// program (status 127, the loader's report, before the program runs).
TEST(MemoryLimit, LowLimitsEndWithTheMemoryErrorNeverBySignal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit swept here";
#endif
  e2e::Workdir w;
  sys::write_store(w);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 50);
  const std::vector<std::vector<std::string>> programs = {
      {GRIDMEAN_BINARY},
      {GRIDMEAN_EXPLAIN_BINARY, "--map", "map.svg", "--report", "report.html", "--column", "pm25"},
  };
  for (const std::vector<std::string>& program : programs) {
    SCOPED_TRACE(program[0]);
    int ran = 0;
    for (long kb = 4L * 1024; kb <= 10L * 1024; kb += 8) {
      std::vector<std::string> args = {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\""};
      args.insert(args.end(), program.begin(), program.end());
      const sys::Result r = sys::run(w, table, {.timeout_seconds = 60, .binary = "/bin/sh", .args = args});
      if (r.status == 127) {
        // The loader's report; the program never ran.
        EXPECT_EQ(ran, 0) << "ulimit -v " << kb << ": " << r.err;
        continue;
      }
      ++ran;
      ASSERT_TRUE(r.status == 0 || r.status == 1) << "ulimit -v " << kb << ": status " << r.status << "\n" << r.err;
      if (r.status == 0) continue;
      EXPECT_NE(r.err.find("Allocation would exceed memory limit\n"), std::string::npos) << kb << ": " << r.err;
      EXPECT_TRUE(!w.exists("map.svg") && !w.exists("report.html")) << "ulimit -v " << kb;
    }
    EXPECT_GT(ran, 100) << "the sweep never reached the limits where the program runs";
  }
}

}  // namespace
