// Standard input that ends where a line does not: in the middle of a record
// line, of a field, of the header, or before the header. A line that has
// bytes is a line, whatever follows; the run then ends as that line decides.
// Also a record table of a million lines, streamed with flat memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

const std::string kLoaded = e2e::load_lines(3) + "idnumber,GridX,GridY,pm25 \r\n";

struct Case {
  const char* label;
  std::string table;    // standard input
  std::string same_as;  // a table that must give the same run, or empty
  int status;
  std::string out_after;  // standard output after the load and summary header
  std::string err;        // part of standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class InputEnds : public testing::TestWithParam<Case> {};

TEST_P(InputEnds, MidLine) {
  const Case& c = GetParam();
  e2e::Workdir w;
  sys::write_store(w);
  const sys::Result r = sys::run(w, c.table);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_TRUE(sys::whole_lines(r.out));
  if (!c.same_as.empty()) {
    e2e::Workdir same_dir;
    sys::write_store(same_dir);
    const sys::Result same = sys::run(same_dir, c.same_as);
    EXPECT_EQ(r.out, same.out);
    EXPECT_EQ(r.err, same.err);
    EXPECT_EQ(w.read("pm25.csv"), same_dir.read("pm25.csv"));
  } else {
    EXPECT_EQ(r.out, kLoaded + c.out_after);
    const std::string series = w.read("pm25.csv");
    EXPECT_TRUE(series.ends_with(",t144 \r\n")) << "series file beyond its header";
  }
}

const std::string kTwo = std::string(sys::kGridHeader) + "1,36,58,SFBA,2000,1,2000,2\n";

// A table with a column of notes, whose second record's note is 3000
// characters long (the line is cut), with every line end replaced by `end`.
std::string noted_table(const std::string& end) {
  std::string s = "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out,note" + end;
  for (long i = 0; i < 40; ++i) {
    std::string line = sys::grid_record(i);
    line.pop_back();
    s += line + "," + (i == 1 ? std::string(3000, 'n') : "n") + end;
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputEnds,
    testing::Values(
        Case{"LastRecordWithoutLineEnd", kTwo + "2,40,30,SAC,2001,1,2001,3", kTwo + "2,40,30,SAC,2001,1,2001,3\n", 0,
             "", ""},
        Case{"LastRecordEndedByLoneCr", kTwo + "2,40,30,SAC,2001,1,2001,3\r", kTwo + "2,40,30,SAC,2001,1,2001,3\r\n", 0,
             "", ""},
        Case{"HeaderWithoutLineEnd", std::string(sys::kGridHeader, std::strlen(sys::kGridHeader) - 1), "", 0, "", ""},
        // Fewer fields than the header: a corrupt line, shown as read.
        Case{"CutBetweenFields", kTwo + "2,40,30,SAC,2001", kTwo + "2,40,30,SAC,2001\n", 0, "",
             "STOP drovik_marker3\n"},
        // The last column is a year: its first two digits are a year of its own.
        Case{"CutInsideAYear",
             "idnumber,GridX,GridY,which.bb,year.in,month.in,month.out,year.out\n2,40,30,SAC,2001,1,3,20", "", 0,
             " bad dates in record.\r\n iyear_in,imonth_in: " + sys::i11(2001) + " " + sys::i11(1) +
                 "\r\n iyear_out,imonth_out: " + sys::i11(20) + " " + sys::i11(3) + "\r\n",
             "STOP drovik_marker4\n"},
        Case{"CutInsideTheHeader", "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,mon", "", 0,
             " could not identify start or stop time\r\n icol_year_in: " + sys::i11(5) + "\r\n icol_year_out: " +
                 sys::i11(7) + "\r\n icol_month_in: " + sys::i11(6) + "\r\n icol_month_out: " + sys::i11(0) + "\r\n",
             "STOP drovik_marker2\n"},
        // Only the long line's rest is skipped, whichever line ends the table uses.
        Case{"LongLineInLoneCrTable", noted_table("\r"), noted_table("\n"), 0, "", ""},
        Case{"LongLineInCrLfTable", noted_table("\r\n"), noted_table("\n"), 0, "", ""},
        Case{"Empty", "", "", 2, "", "(unit = 5, file = 'stdin')\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// Standard input that the system refuses to read (a folder) ends the run
// with a run-time error naming it, after the whole summary header.
TEST(InputFaults, RefusedReadEndsWithRunTimeError) {
  e2e::Workdir w, folder;
  sys::write_store(w);
  const sys::Result r = sys::run(w, "", {.stdin_file = folder.path().string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("(unit = 5, file = 'stdin')\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, kLoaded);
}

// A million record lines go through with the memory of a thousand: nothing
// is kept per record. The figures are printed, not judged, apart from that.
TEST(LongInput, MillionRecordLinesKeepMemoryFlat) {
  auto measure = [](long lines, std::size_t& out_bytes) {
    e2e::Workdir w, input;
    sys::write_store(w);
    const std::string table = (input.path() / "table").string();
    {
      // Written without a heap allocation per line: the run's peak memory
      // counts from the memory of this process when it starts the run.
      std::ofstream f(table, std::ios::binary);
      f << sys::kGridHeader;
      char buf[96];
      for (long i = 0; i < lines; ++i) f.write(buf, sys::format_grid_record(buf, sizeof buf, i));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const sys::Result r = sys::run(w, "", {.stdin_file = table, .watch = true});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    out_bytes = r.out.size();
    std::cout << "[ figures  ] " << lines << " record lines: tool's peak RSS " << r.tool_hwm_kb
              << " KiB (child's, from the fork: " << r.peak_rss_kb << " KiB), " << seconds << " s, " << r.out.size()
              << " bytes on standard output\n";
    // A thousand lines can end before the watch first sees the program
    // (every 2 ms): only the long run must have been seen.
    if (lines >= 1000000) {
      EXPECT_GT(r.tool_hwm_kb, 0);
    }
    return r.peak_rss_kb;
  };
  std::size_t small_out = 0, large_out = 0;
  const long small = measure(1000, small_out);
  const long large = measure(1000000, large_out);
  EXPECT_GT(large_out, 500 * small_out);  // the rows did come out
  EXPECT_LT(large - small, 16 * 1024) << "peak RSS grew from " << small << " KiB to " << large << " KiB";
}

}  // namespace
