// End-to-end runs of the load: progress lines, header checks, stops and
// run-time errors, and the bytes left behind.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"

namespace {

using e2e::crlf;
using e2e::run;
using e2e::Workdir;

// Given alone as standard input, this header makes a run without records, so what these tests see
// comes from the load.
const char* kLatLonHeader = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n";

// Cuts the clean load text after the given number of file lines. The nfield3 line follows the
// first file line, so progress_lines(2) passes three line ends and returns file, nfield3, file.
// The count must be at least 1, as 0 would still return the first file line.
std::string progress_lines(int files) {
  std::string all = e2e::load_lines(3), s;
  std::size_t at = 0;
  for (int i = 0; i < files + 1; ++i) at = all.find("\r\n", at) + 2;  // + the nfield3 line
  return all.substr(0, at);
}

TEST(Load, CleanRunWithHeaderOnlyRecordTable) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY,pm25", nullptr);
  for (auto to : {e2e::StdoutTo::file, e2e::StdoutTo::pipe}) {
    // The second pass runs in the same folder, so it also meets the pm25.csv left by the first.
    auto r = run(w, kLatLonHeader, to);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, e2e::load_lines(3) + crlf({"idnumber,GridX,GridY,pm25 "}));
    // These 32 characters are the five fixed columns and t1, each with its comma.
    EXPECT_EQ(w.read("pm25.csv").substr(0, 32), "id,YY_in,MM_in,YY_out,MM_out,t1,");
  }
}

// A stop ends with status 0 and puts its text on standard error. The nfield3 line is not expected
// here, because the column check comes before it is printed.
TEST(Load, FirstHeaderWithTwoColumnsStops) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY", nullptr);
  auto r = run(w, kLatLonHeader);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP tresel marker0\n");
  EXPECT_EQ(r.out, crlf({" reading file:PM_Jorv_SFBA1KM.200001.csv", " need more than two fields in data file"}));
}

TEST(Load, CorruptDataLinesStop) {
  struct Case {
    const char* body;
    std::string diagnostics;
  } cases[] = {
      {"\n", crlf({" corrupt line in data file. # fields wrong", " ****"})},
      {"1,2,3,4\n", crlf({" corrupt line in data file. # fields wrong", " **1,2,3,4**"})},
      {"   1,2\n", crlf({" corrupt line in data file. # fields wrong", " **   1,2**"})},
      // Cell indices the store cannot hold.
      {"141,1,2.5\n",
       crlf({" cell index outside the grid in data file", " GridX,GridY:         141           1", " **141,1,2.5**"})},
      {"1,0,2.5\n",
       crlf({" cell index outside the grid in data file", " GridX,GridY:           1           0", " **1,0,2.5**"})},
      {"1,111,2.5\n",
       crlf({" cell index outside the grid in data file", " GridX,GridY:           1         111", " **1,111,2.5**"})},
      {"-5,1,2.5\n",
       crlf({" cell index outside the grid in data file", " GridX,GridY:          -5           1", " **-5,1,2.5**"})},
  };
  for (const Case& c : cases) {
    Workdir w;
    // Only the second file, domain 2 of 2000-01, gets data: a good line, then the bad one. So two
    // file lines are expected before the diagnostics, and the good line must pass without a
    // message.
    e2e::write_monthly_files(w, "GridX,GridY,pm25", [&](int y, int m, int d) {
      return y == 2000 && m == 1 && d == 2 ? std::string("1,1,2.5\n") + c.body : std::string();
    });
    auto r = run(w, kLatLonHeader);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.err, "STOP drovik_marker0b\n") << c.body;
    EXPECT_EQ(r.out, progress_lines(2) + c.diagnostics) << c.body;
  }
}

TEST(Load, LaterHeaderWithAnotherColumnCountStops) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY,pm25", nullptr);
  // Replaces the third file loaded, so its 4 columns are compared with the 3 that the first file
  // set.
  w.write(e2e::monthly_name(2000, 1, 3), "GridX,GridY,pm25,no2\n1,1,2,3\n");
  auto r = run(w, kLatLonHeader);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP tresel marker0\n");
  EXPECT_EQ(r.out, progress_lines(3) + crlf({" number of fields in data file differs from the first file",
                                             " nfield3:           3", " nfield:           4"}));
}

TEST(Load, HeaderOfMoreThanOneHundredColumnsStops) {
  std::string header = "GridX,GridY";
  // Two index columns and 99 value columns make 101, one over the limit.
  for (int i = 1; i <= 99; ++i) header += ",v" + std::to_string(i);
  Workdir w;
  e2e::write_monthly_files(w, header, nullptr);
  auto r = run(w, kLatLonHeader);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP tresel marker0\n");
  EXPECT_EQ(r.out, crlf({" reading file:PM_Jorv_SFBA1KM.200001.csv", " more than 100 fields in data file",
                         " nfield:         101"}));
}

TEST(Load, EmptyMonthlyFileEndsWithEndOfFile) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY,pm25", nullptr);
  // This is the 56th file: the 36 of 2000, the 18 of January to June 2001 and SFBA for July load
  // before it.
  const std::string name = e2e::monthly_name(2001, 7, 2);
  w.write(name, "");
  auto r = run(w, kLatLonHeader);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(unit = 10, file = '" + name + "')\nRuntime error: End of file\n"), std::string::npos) << r.err;
  // The line is 14 + 25 + 2 = 41 characters long. It comes last, so the name must be printed
  // before the header is read.
  EXPECT_EQ(r.out.substr(r.out.size() - 41), " reading file:PM_Jorv_SAC1KM.200107.csv\r\n");
  EXPECT_EQ(w.read(name), "");  // never cut or written
}

TEST(Load, UnreadableNumbersEndWithARuntimeError) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"1,1,1.5.2", "Runtime error: Bad real number in item 1 of list input\n"},
      {"1.0,1,2", "Runtime error: Bad integer for item 1 in list input\n"},
      {"1,1,  ", "Runtime error: End of file\n"},
  };
  // Each line has three fields, so it passes the count check and fails only when a number is read.
  // The bad 1.5.2 is the third field yet is reported as item 1, so the item number does not tell
  // the column.
  for (const Case& c : cases) {
    Workdir w;
    e2e::write_monthly_files(w, "GridX,GridY,pm25", [&](int, int, int) { return std::string(c.line) + "\n"; });
    auto r = run(w, kLatLonHeader);
    // A run-time error ends with status 2, where a stop ends with 0.
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A read failure involves no stream: the position line names none.
    EXPECT_EQ(r.err.find("unit ="), std::string::npos) << r.err;
    EXPECT_EQ(r.out, progress_lines(1)) << c.line;
  }
}

}  // namespace
