// A series file is named after a value column, and a column can be named
// like any file of the run: one of the monthly files it reads, the record
// table on standard input, the file that standard output or standard error
// was sent to. Such a series file is refused with a run-time error (exit
// status 2) before anything in it is cut: the input stays as it was, the
// stream keeps what the run wrote to it. Links are followed, as in a run
// folder of links to the monthly files. Devices are written as asked.
#include <gtest/gtest.h>

#include <filesystem>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct Case {
  const char* label;
  const char* column;   // the only value column: its series file is <column>.csv
  bool in, out, err;    // that file is behind standard input, output or error
  bool linked;          // the working folder links the monthly files of a data folder
  const char* message;  // in the run-time error report
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class OwnFiles : public testing::TestWithParam<Case> {};

TEST_P(OwnFiles, SeriesFileIsRefusedAndNothingIsCut) {
  const Case& c = GetParam();
  e2e::Workdir data, w;
  const std::string column = c.column, victim = column + ".csv";
  sys::write_store(c.linked ? data : w, "GridX,GridY," + column);
  if (c.linked) {
    for (const auto& e : fs::directory_iterator(data.path()))
      fs::create_symlink(e.path(), w.path() / e.path().filename());
  }
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  if (c.in) w.write(victim, table);
  const std::string before = w.read(victim);

  const std::string path = (w.path() / victim).string();
  const sys::Result r = sys::run(
      w, table, {.stdin_file = c.in ? path : "", .stdout_file = c.out ? path : "", .stderr_file = c.err ? path : ""});
  const std::string err = c.err ? w.read(victim) : r.err;
  EXPECT_EQ(r.status, 2) << err;
  EXPECT_TRUE(contains(err, c.message)) << err;
  EXPECT_TRUE(contains(err, "(unit = 23)\n")) << err;

  const std::string loaded = e2e::load_lines(3) + "idnumber,GridX,GridY," + column + " \r\n";
  if (c.out) {
    EXPECT_EQ(w.read(victim), loaded);  // the run's own lines, whole, and nothing else
  } else if (c.err) {
    EXPECT_TRUE(w.read(victim).starts_with("At line ")) << w.read(victim);
  } else {
    EXPECT_EQ(w.read(victim), before);
    EXPECT_EQ(r.out, loaded);
  }
  if (c.linked) {
    EXPECT_TRUE(fs::is_symlink(w.path() / victim));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFiles,
    testing::Values(Case{"FirstMonthlyFile", "PM_Jorv_SFBA1KM.200001", false, false, false, false,
                         "Cannot open file 'PM_Jorv_SFBA1KM.200001.csv': Is one of the monthly input files"},
                    // Written through the link, it would cut the data folder's file.
                    Case{"MonthlyFileThroughLink", "PM_Jorv_SAC1KM.200107", false, false, false, true,
                         "Cannot open file 'PM_Jorv_SAC1KM.200107.csv': Is one of the monthly input files"},
                    Case{"StandardInput", "records", true, false, false, false, "File already opened in another unit"},
                    Case{"StandardOutput", "summary", false, true, false, false, "File already opened in another unit"},
                    Case{"StandardOutputNamedAsTheColumn", "pm25", false, true, false, false,
                         "File already opened in another unit"},
                    Case{"StandardError", "log", false, false, true, false, "File already opened in another unit"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// A series file that is a link to another file of the run is the same file.
TEST(OwnFilesByLink, SeriesFileLinkedToStandardOutputIsRefused) {
  e2e::Workdir w, io;
  sys::write_store(w);
  const fs::path out = io.path() / "summary.csv";
  fs::create_symlink(out, w.path() / "pm25.csv");
  const sys::Result r = sys::run(w, sys::kGridHeader + sys::grid_records(0, 30), {.stdout_file = out.string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "File already opened in another unit")) << r.err;
  EXPECT_EQ(io.read("summary.csv"), e2e::load_lines(3) + "idnumber,GridX,GridY,pm25 \r\n");
}

// Devices hold no data of the run: standard output on /dev/null and a series
// file linked to /dev/null (to throw it away) is a normal run.
TEST(OwnFilesByLink, DevicesAreWrittenAsAsked) {
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir, "GridX,GridY,pm25,no2");
  sys::write_store(w, "GridX,GridY,pm25,no2");
  fs::create_symlink("/dev/null", w.path() / "pm25.csv");
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  const sys::Result r = sys::run(w, table, {.stdout_file = "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(sys::run(clean_dir, table).status, 0);
  EXPECT_EQ(w.read("no2.csv"), clean_dir.read("no2.csv"));
}

}  // namespace
