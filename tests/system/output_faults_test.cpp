// Written streams that the system refuses: standard output on a full device
// or a pipe whose reader went away, files that grow past the size limit, a
// series file that cannot be opened or would be opened twice. Each ends the
// run with a run-time error (exit status 2, never 0) naming the stream, and
// whatever was written before stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

using sys::Out;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string grid_table(long records) { return sys::kGridHeader + sys::grid_records(0, records); }

TEST(StandardOutputFaults, FullDeviceEndsWithRunTimeErrorNamingStandardOutput) {
  e2e::Workdir w;
  sys::write_store(w);
  for (long records : {0L, 50L}) {
    const sys::Result r = sys::run(w, grid_table(records), {.out = Out::dev_full});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "(unit = 6, file = 'stdout')")) << r.err;
    EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
    EXPECT_FALSE(contains(r.err, "STOP")) << r.err;
  }
}

TEST(StandardOutputFaults, ReaderGoneEndsWithRunTimeError) {
  e2e::Workdir w;
  sys::write_store(w);
  // Far more output than a pipe holds, so the run is still writing when the
  // reader goes away after the first line.
  const sys::Result r = sys::run(w, grid_table(4000), {.out = Out::pipe_closed});
  EXPECT_EQ(r.out, " reading file:PM_Jorv_SFBA1KM.200001.csv\r\n");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 6, file = 'stdout')")) << r.err;
  EXPECT_TRUE(contains(r.err, "Broken pipe")) << r.err;
}

// Standard output to a file is handed to the system in blocks and at the
// end; a refusal at the very end is still an error, and the file keeps every
// byte the system took.
TEST(StandardOutputFaults, RefusalAtTheLastHandOverIsAnError) {
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir);
  sys::write_store(w);
  // Windows of one month keep the series file smaller than standard output,
  // so that only standard output meets the limit.
  std::string table = sys::kGridHeader;
  for (int i = 1; i <= 100; ++i)
    table += std::to_string(i) + ",36,58,SFBA,2001," + std::to_string(1 + i % 12) + ",2001," +
             std::to_string(1 + i % 12) + "\n";
  const sys::Result clean = sys::run(clean_dir, table);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const off_t limit = static_cast<off_t>(clean.out.size()) - 7;
  ASSERT_LT(clean_dir.read("pm25.csv").size(), static_cast<std::size_t>(limit));

  const sys::Result r = sys::run(w, table, {.file_size_limit = limit});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 6, file = 'stdout')")) << r.err;
  EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
  EXPECT_EQ(r.out, clean.out.substr(0, static_cast<std::size_t>(limit)));
  // The series files were closed before standard output failed: complete.
  EXPECT_EQ(w.read("pm25.csv"), clean_dir.read("pm25.csv"));
}

TEST(SeriesFileFaults, RefusedWriteEndsWithRunTimeErrorAndKeepsTheSummaryRows) {
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir);
  sys::write_store(w);
  const std::string table = grid_table(400);
  const sys::Result clean = sys::run(clean_dir, table, {.out = Out::pipe});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const off_t limit = 20000;
  ASSERT_GT(clean_dir.read("pm25.csv").size(), 2u * limit);

  const sys::Result r = sys::run(w, table, {.out = Out::pipe, .file_size_limit = limit});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 23, file = 'pm25.csv')")) << r.err;
  EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
  EXPECT_EQ(w.read("pm25.csv"), clean_dir.read("pm25.csv").substr(0, static_cast<std::size_t>(limit)));
  // Standard output holds the rows of the records before the failing one.
  EXPECT_TRUE(sys::whole_lines(r.out));
  EXPECT_EQ(clean.out.compare(0, r.out.size(), r.out), 0);
  EXPECT_GT(r.out.size(), e2e::load_lines(3).size() + 100);
}

TEST(SeriesFileFaults, FolderInTheWayCannotBeOpened) {
  e2e::Workdir w;
  sys::write_store(w, "GridX,GridY,pm25,no2");
  std::filesystem::create_directory(w.path() / "no2.csv");
  const sys::Result r = sys::run(w, grid_table(3));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 24)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Cannot open file 'no2.csv': Is a directory")) << r.err;
  EXPECT_EQ(r.out, e2e::load_lines(4) + "idnumber,GridX,GridY,pm25,no2 \r\n");
  // The series file opened before it is complete: its header line.
  const std::string pm25 = w.read("pm25.csv");
  EXPECT_TRUE(pm25.starts_with("id,YY_in,MM_in,YY_out,MM_out,t1,"));
  EXPECT_TRUE(pm25.ends_with(",t144 \r\n"));
}

TEST(SeriesFileFaults, TwoColumnsOfOneNameCannotShareAFile) {
  e2e::Workdir w;
  sys::write_store(w, "GridX,GridY,pm25,pm25");
  const sys::Result r = sys::run(w, grid_table(3));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 24")) << r.err;
  EXPECT_TRUE(contains(r.err, "File already opened in another unit")) << r.err;
  EXPECT_EQ(r.out, e2e::load_lines(4) + "idnumber,GridX,GridY,pm25,pm25 \r\n");
  const std::string pm25 = w.read("pm25.csv");
  EXPECT_TRUE(pm25.starts_with("id,YY_in,MM_in,YY_out,MM_out,t1,"));
  EXPECT_TRUE(pm25.ends_with(",t144 \r\n"));
  EXPECT_EQ(pm25.find("\r\n"), pm25.size() - 2);  // one line: the header, once
}

// gridmean-explain's map and report meeting a full disk (a file size limit
// stands in for it): the run ends with status 2 and the reason, and leaves
// no part of a file. A file the run created is removed, also a map written
// whole when the report after it fails; a file that was there before is
// kept as it was when the run had not yet cut it, and left empty when it had.
struct ExplainFilesCase {
  const char* label;
  bool limit_below_map;   // else between the map's size and the report's
  bool files_before;      // map.svg and report.html exist before the run
  const char* failing;    // "map" or "report"
  const char* map_after;  // content after the run; nullptr: no such file
  const char* report_after;
};

void PrintTo(const ExplainFilesCase& c, std::ostream* os) { *os << c.label; }

class ExplainFilesOnFullDisk : public testing::TestWithParam<ExplainFilesCase> {};

TEST_P(ExplainFilesOnFullDisk, LeaveNoPartOfAFile) {
  const ExplainFilesCase& c = GetParam();
  const std::vector<std::string> args = {"--map", "map.svg", "--report", "report.html"};
  const std::string table = grid_table(200);
  e2e::Workdir clean;
  sys::write_store(clean);
  ASSERT_EQ(sys::run(clean, table, {.binary = GRIDMEAN_EXPLAIN_BINARY, .args = args}).status, 0);
  const off_t map_size = static_cast<off_t>(clean.read("map.svg").size());
  const off_t report_size = static_cast<off_t>(clean.read("report.html").size());
  ASSERT_LT(map_size, report_size);  // the report holds the map

  e2e::Workdir w;
  sys::write_store(w);
  if (c.files_before) {
    w.write("map.svg", "old map");
    w.write("report.html", "old report");
  }
  const off_t limit = c.limit_below_map ? map_size / 2 : (map_size + report_size) / 2;
  const sys::Result r =
      sys::run(w, table, {.out = Out::pipe, .file_size_limit = limit, .binary = GRIDMEAN_EXPLAIN_BINARY, .args = args});
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string path = std::string(c.failing) == "map" ? "map.svg" : "report.html";
  EXPECT_TRUE(contains(
      r.err, "gridmean-explain: cannot write the " + std::string(c.failing) + " to " + path + ": File too large\n"))
      << r.err;
  EXPECT_TRUE(sys::whole_lines(r.out));
  const auto expect_file = [&](const char* name, const char* content) {
    if (!content) {
      EXPECT_FALSE(w.exists(name)) << name << " left behind, " << w.read(name).size() << " bytes";
    } else {
      EXPECT_EQ(w.read(name), content) << name;
    }
  };
  expect_file("map.svg", c.map_after);
  expect_file("report.html", c.report_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplainFilesOnFullDisk,
    testing::Values(ExplainFilesCase{"MapFails", true, false, "map", nullptr, nullptr},
                    ExplainFilesCase{"ReportFailsAfterTheMap", false, false, "report", nullptr, nullptr},
                    ExplainFilesCase{"MapFailsOverOldFiles", true, true, "map", "", "old report"}),
    [](const testing::TestParamInfo<ExplainFilesCase>& info) { return std::string(info.param.label); });

}  // namespace
