// End-to-end runs of the record phase: locating records by latitude and
// longitude or by grid indices, skips, stops, window clipping, the summary
// table and the series files, compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"

namespace {

using e2e::crlf;
using e2e::run;
using e2e::Workdir;

const std::string kLatLon = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n";
// In this form which.bb names the domain, which the other form finds from latitude and longitude.
const std::string kGrid = "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\n";

// e12.3 of a whole number 1..999.
std::string e12(int n) {
  std::string d = std::to_string(n);
  // The zeros fill the mantissa to three digits and the digit count is the exponent: 17 becomes
  // 1700, cut to 170, and prints as 0.170E+02 after three blanks, 12 characters in all. A number
  // of four digits would be cut, not rounded, hence the limit of 999.
  std::string digits = (d + "00").substr(0, 3);
  std::string s = "   0.";
  s += digits;
  s += "E+0";
  s += std::to_string(d.size());
  return s;
}

// The month number 1..36 of the loaded period is every cell's pm25 value;
// no2 is 0.5 everywhere. Cells: SFBA (24,59) and (40,65), SAC (29,25),
// LA (38,54) and (136,88); LA (10,10) only in 2000-01.
void write_fixture(const Workdir& w) {
  e2e::write_monthly_files(w, "GridX,GridY,pm25,no2", [](int y, int m, int d) {
    // The month number runs on across years: 2001-05 gives 12 + 5 = 17. The string carries the no2
    // value and the line end too, so each use below completes one data line.
    const std::string v = std::to_string((y - 2000) * 12 + m) + ",0.5\n";
    switch (d) {
      case 1: return "24,59," + v + "40,65," + v;
      case 2: return "29,25," + v;
      // This cell has values in the first month alone, which gives the tests a cell that is listed
      // but has nothing in later months.
      default: return "38,54," + v + "136,88," + v + (y == 2000 && m == 1 ? "10,10,1,1\n" : "");
    }
  });
}

const std::string kSeriesHeader = [] {
  std::string h = "id,YY_in,MM_in,YY_out,MM_out";
  // The header names 144 months although only 36 are loaded, so data rows are shorter than the
  // header.
  for (int i = 1; i <= 144; ++i) {
    h += ",t";
    h += std::to_string(i);
  }
  return h + " \r\n";
}();

// A series row and its blank line for months first..last of the period.
std::string series_row(const std::string& prefix, int first, int last, bool constant_half) {
  // The prefix holds the id and the four dates without a trailing comma, since each value brings
  // its own. The numbers first and last count months from 2000-01 and are both included: 1 and 3
  // give three values. With constant_half the row is that of no2, otherwise that of pm25.
  std::string row = prefix;
  for (int i = first; i <= last; ++i) {
    row += ',';
    row += constant_half ? std::string("   0.500E+00") : e12(i);
  }
  return row + " \r\n \r\n";
}

// Five records give three rows: the one between the domains and the one outside them leave no
// trace in any output. The last also has dates that could not be read or would be refused, so
// locating must come before reading them.
TEST(Records, LatLonTable) {
  Workdir w;
  write_fixture(w);
  const std::string table = kLatLon +
                            "1,37.75,-122.4375,2000,1,2000,3\n"  // SFBA 24,59: months 1..3
                            "2,38.5625,-121.5,1995,3,2000,2\n"   // SAC 29,25: 1..2
                            "3,36.75,-119.75,2000,1,2000,12\n"   // between the domains: skipped
                            "4,34.0625,-118.25,2001,5,2010,1\n"  // LA 38,54: 17..36
                            "5,39.5,-119.8125,1800,99,x,y\n";    // outside: dates never read
  auto r = run(w, table);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Means follow from the month numbers after clipping to the loaded period: (1 + 2 + 3) / 3 = 2,
  // (1 + 2) / 2 = 1.5, and for months 17 to 36 (17 + 36) / 2 = 26.5.
  EXPECT_EQ(r.out, e2e::load_lines(4) + crlf({
                                            "idnumber,GridX,GridY,pm25,no2 ",
                                            "               1,  24,  59,   0.200E+01,   0.500E+00 ",
                                            "               2,  29,  25,   0.150E+01,   0.500E+00 ",
                                            "               4,  38,  54,   0.265E+02,   0.500E+00 ",
                                        }));
  // The dates are echoed as the record gave them, 1995-03 and 2010-01 included, while the values
  // cover only the clipped months.
  EXPECT_EQ(w.read("pm25.csv"), kSeriesHeader + series_row("               1,2000, 1,2000, 3", 1, 3, false) +
                                    series_row("               2,1995, 3,2000, 2", 1, 2, false) +
                                    series_row("               4,2001, 5,2010, 1", 17, 36, false));
  EXPECT_EQ(w.read("no2.csv"), kSeriesHeader + series_row("               1,2000, 1,2000, 3", 1, 3, true) +
                                   series_row("               2,1995, 3,2000, 2", 1, 2, true) +
                                   series_row("               4,2001, 5,2010, 1", 17, 36, true));
}

// Eleven records give five rows. A cell outside the domain, a cell that no file listed and a
// window without a loaded month are skipped silently, but a listed cell without values in its
// window still gets a row, filled with zeros.
TEST(Records, GridTableWindowsAndSkips) {
  Workdir w;
  write_fixture(w);
  const std::string table = kGrid +
                            "10,40,65,SFBA,1999,12,2000,1\n"  // starts at 2000-01: one month
                            "11,136,88,LA,1990,1,2016,12\n"   // the whole period: 36 months
                            "12,137,88,LA,2000,1,2000,2\n"    // outside LA's cells
                            "13,0,1,SAC,2000,1,2000,2\n"      // outside SAC's cells
                            "14,10,10,LA,2000,6,2000,7\n"     // a listed cell, no value in these months
                            "15,11,10,LA,2000,1,2000,2\n"     // a cell no file listed
                            "16,40,65,SFBA,1990,1,1999,12\n"  // wholly before the period
                            "17,40,65,SFBA,2003,1,2005,12\n"  // wholly after it
                            "18,40,65,SFBA,2001,6,2001,3\n"   // ends before it starts
                            "19,40,65,SFBA,2000,7,2000,7\n"   // a start in 2000 keeps its month
                            "20,40,65,SFBA,1999,7,2000,2\n";  // a start before 2000 becomes 2000-01
  auto r = run(w, table);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Record 11 averages months 1 to 36, which is 37 / 2 = 18.5. Record 20 starts in July 1999 and
  // is moved to January 2000, not to July 2000, so its mean is (1 + 2) / 2 = 1.5.
  EXPECT_EQ(r.out, e2e::load_lines(4) + crlf({
                                            "idnumber,GridX,GridY,pm25,no2 ",
                                            "              10,  40,  65,   0.100E+01,   0.500E+00 ",
                                            "              11, 136,  88,   0.185E+02,   0.500E+00 ",
                                            "              14,  10,  10,   0.000E+00,   0.000E+00 ",
                                            "              19,  40,  65,   0.700E+01,   0.500E+00 ",
                                            "              20,  40,  65,   0.150E+01,   0.500E+00 ",
                                        }));
  // Record 14 is written out by hand because its two months hold zeros, which series_row cannot
  // produce.
  EXPECT_EQ(w.read("pm25.csv"), kSeriesHeader + series_row("              10,1999,12,2000, 1", 1, 1, false) +
                                    series_row("              11,1990, 1,2016,12", 1, 36, false) +
                                    "              14,2000, 6,2000, 7,   0.000E+00,   0.000E+00 \r\n \r\n" +
                                    series_row("              19,2000, 7,2000, 7", 7, 7, false) +
                                    series_row("              20,1999, 7,2000, 2", 1, 2, false));
}

TEST(Records, SumsAndMeansAreFourByteReals) {
  Workdir w;
  // Two months of 3.0e38: the sum overflows a 4-byte real, so the mean is
  // infinite; +Infinity itself is kept by the loader.
  e2e::write_monthly_files(w, "GridX,GridY,big,withinf", [](int y, int m, int d) {
    // Data exists only for SFBA in the first two months; the other files have a header and nothing
    // more.
    if (d != 1 || y != 2000 || m > 2) return std::string();
    return std::string(m == 1 ? "1,1,3.0e38,Inf\n" : "1,1,3.0e38,1\n");
  });
  auto r = run(w, kGrid + "1,1,1,SFBA,2000,1,2000,2\n2,1,1,SFBA,2000,2,2000,2\n");
  EXPECT_EQ(r.status, 0);
  // Cutting at idnumber drops the progress lines. The first sum is 6.0e38, above the largest
  // 4-byte real of about 3.4e38, so dividing by 2 cannot bring it back. A wider sum would give
  // 0.300E+39, which is what the single month of record 2 gives.
  EXPECT_EQ(r.out.substr(r.out.find("idnumber")), crlf({
                                                      "idnumber,GridX,GridY,big,withinf ",
                                                      "               1,   1,   1,    Infinity,    Infinity ",
                                                      "               2,   1,   1,   0.300E+39,   0.100E+01 ",
                                                  }));
  // The series shows the stored months themselves, so the infinity stays in the first and the
  // second is still 1.
  EXPECT_EQ(w.read("withinf.csv").substr(kSeriesHeader.size()),
            "               1,2000, 1,2000, 2,    Infinity,   0.100E+01 \r\n \r\n"
            "               2,2000, 2,2000, 2,   0.100E+01 \r\n \r\n");
}

TEST(Records, SlashKeepsTheEarlierRecordsValue) {
  Workdir w;
  write_fixture(w);
  // The second record's latitude and year.in come from the first record.
  auto r = run(w, kLatLon + "1,37.75,-122.4375,2000,1,2000,3\n2,/,-118.25,/,2,2000,3\n");
  EXPECT_EQ(r.status, 0);
  // 37.75 with LA's longitude lies outside every domain: skipped.
  EXPECT_EQ(r.out.substr(r.out.find("idnumber")),
            crlf({"idnumber,GridX,GridY,pm25,no2 ", "               1,  24,  59,   0.200E+01,   0.500E+00 "}));
  // The second record keeps GridX 40, the domain SFBA and year.out 2000 from the first. Its window
  // is then 2000-02 to 2000-03, with the mean (2 + 3) / 2 = 2.5, so a wrongly kept field would
  // change the row or lose it.
  auto g = run(w, kGrid + "1,40,65,SFBA,2000,1,2000,3\n2,/,65,/,2000,2,/,3\n");
  EXPECT_EQ(g.out.substr(g.out.find("idnumber")),
            crlf({"idnumber,GridX,GridY,pm25,no2 ", "               1,  40,  65,   0.200E+01,   0.500E+00 ",
                  "               2,  40,  65,   0.250E+01,   0.500E+00 "}));
}

// In a monthly file a slash keeps the element as the store has it (0.0 when
// no line gave it yet), and every loaded value is raised to the floor.
TEST(Records, DataLineSlashesAndTheValueFloor) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY,pm25,no2", [](int y, int m, int d) -> std::string {
    // The other files list a different cell or hold other months and domains, so only the first
    // file, SFBA of 2000-01, decides the values checked.
    if (d != 1 || y != 2000 || m != 1) return "40,65,1,1\n";
    // The second line repeats cell 40,65: its slash keeps the 2.5 just stored, while -4 replaces
    // the 3 and is raised to the floor. In 41,65 the slash leaves 0.0, which is raised as well,
    // and so is the nan. The floor is 1e-30, printed as 0.100E-29.
    return "40,65,2.5,3\n40,65,/,-4\n41,65,/,nan\n42,65,-1e-20,0\n";
  });
  auto r = run(w, kGrid + "1,40,65,SFBA,2000,1,2000,1\n2,41,65,SFBA,2000,1,2000,1\n3,42,65,SFBA,2000,1,2000,1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.find("idnumber")),
            crlf({"idnumber,GridX,GridY,pm25,no2 ", "               1,  40,  65,   0.250E+01,   0.100E-29 ",
                  "               2,  41,  65,   0.100E-29,   0.100E-29 ",
                  "               3,  42,  65,   0.100E-29,   0.100E-29 "}));
}

TEST(Records, SlashBeforeAnyValueReadsAsZero) {
  Workdir w;
  write_fixture(w);
  // idnumber never received a value: it is 0.
  auto r = run(w, kGrid + "/,40,65,SFBA,2000,1,2000,1\n");
  EXPECT_EQ(r.out.substr(r.out.find("idnumber")),
            crlf({"idnumber,GridX,GridY,pm25,no2 ", "               0,  40,  65,   0.100E+01,   0.500E+00 "}));
}

// Each case ends in one stop. The record with date 1915 also names an unknown domain, and the
// dates must be reported first. The name sfba is refused, so upper and lower case differ. One stop
// text serves both a missing idnumber column and a wrong field count, and only the diagnostics
// tell them apart.
TEST(Records, StopsKeepEverythingWrittenBefore) {
  const std::string first_row = "               1,  40,  65,   0.100E+01,   0.500E+00 ";
  struct Case {
    std::string table;
    std::string diagnostics;  // after the rows written
    const char* stop;
    // False where the record header itself is refused, true where a good record comes before the
    // bad one.
    bool wrote_first_row;
  } cases[] = {
      {"idnumber,GridX,GridY,year.in,month.in,year.out,month.out,latitude\n",
       crlf({" could not find latitude or longitude column", " checked for GridX and GridY instead",
             " could not identify GridX or GridY or bb header", " icol_x:           2", " icol_y:           3",
             " icol_bb:           0"}),
       "drovik marker1", false},
      {"idnumber,GridX,GridY,which.bb,year.in,month.in,month.out\n",
       crlf({" could not identify start or stop time", " icol_year_in:           5", " icol_year_out:           0",
             " icol_month_in:           6", " icol_month_out:           7"}),
       "drovik_marker2", false},
      {"id,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\n",
       crlf({" could not identify idnumber", " icol_id:           0"}), "drovik_marker3", false},
      {kGrid + "1,40,65,SFBA,2000,1,2000,1\n2,40,65,SFBA,2000,1,2000\n",
       crlf({" corrupt line in data file. # fields wrong", " **2,40,65,SFBA,2000,1,2000**"}), "drovik_marker3", true},
      {kGrid + "1,40,65,SFBA,2000,1,2000,1\n\n", crlf({" corrupt line in data file. # fields wrong", " ****"}),
       "drovik_marker3", true},
      {kGrid + "1,40,65,SFBA,2000,1,2000,1\n2,0,1,nowhere,1915,1,2000,13\n",
       crlf({" bad dates in record.", " iyear_in,imonth_in:        1915           1",
             " iyear_out,imonth_out:        2000          13"}),
       "drovik_marker4", true},
      {kGrid + "1,40,65,SFBA,2000,1,2000,1\n2,40,65,sfba,2000,1,2000,1\n",
       crlf({" bad domain in record.", " bounding_box:sfba    "}), "drovik_marker5", true},
  };
  for (const Case& c : cases) {
    Workdir w;
    write_fixture(w);
    auto r = run(w, c.table);
    EXPECT_EQ(r.status, 0) << c.stop;
    EXPECT_EQ(r.err, std::string("STOP ") + c.stop + "\n");
    // The summary header is expected in every case, even when the record header is refused, so it
    // must be printed before that header is checked.
    EXPECT_EQ(r.out, e2e::load_lines(4) + crlf({"idnumber,GridX,GridY,pm25,no2 "}) +
                         (c.wrote_first_row ? crlf({first_row}) : "") + c.diagnostics)
        << c.stop;
    // The row written before the stop must reach the file complete, with nothing of the failing
    // record after it.
    EXPECT_EQ(w.read("pm25.csv"),
              kSeriesHeader + (c.wrote_first_row ? series_row("               1,2000, 1,2000, 1", 1, 1, false) : ""));
  }
}

// The third case has an unreadable id and the year 1800: the id must fail first, before the dates
// are judged. In the fifth, a blank month counts as a field, so the line passes the count check
// and the read finds no value. The last id is one below the smallest 4-byte integer.
TEST(Records, UnreadableFieldsEndWithARuntimeError) {
  struct Case {
    std::string table;
    const char* message;
  } cases[] = {
      {kLatLon + "1,37.5e,-122,2000,1,2000,1\n", "Bad real number in item 1 of list input"},
      {kLatLon + "1,37.7,-122,2000.0,1,2000,1\n", "Bad integer for item 1 in list input"},
      {kLatLon + "x,37.75,-122.4375,1800,1,2000,1\n", "Bad integer for item 1 in list input"},
      {kGrid + "1,40,65,'LA'x,2000,1,2000,1\n", "Invalid string input in item 1"},
      {kGrid + "1,40,65,SFBA,2000, ,2000,1\n", "End of file"},
      {kGrid + "-2147483649,40,65,SFBA,2000,1,2000,1\n", "Integer overflow while reading item 1"},
  };
  for (const Case& c : cases) {
    Workdir w;
    write_fixture(w);
    auto r = run(w, c.table);
    EXPECT_EQ(r.status, 2) << c.table;
    EXPECT_NE(r.err.find(std::string("\nRuntime error: ") + c.message + "\n"), std::string::npos) << r.err;
    // The failing record is the first one, so the series file must hold its header and no part of
    // a row.
    EXPECT_EQ(w.read("pm25.csv"), kSeriesHeader);
  }
}

TEST(Records, EmptyStandardInputEndsAtTheRecordHeader) {
  Workdir w;
  write_fixture(w);
  auto r = run(w, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(unit = 5, file = 'stdin')\nRuntime error: End of file\n"), std::string::npos) << r.err;
  // The series headers are written before standard input is read, so they are there although no
  // record header came.
  EXPECT_EQ(w.read("no2.csv"), kSeriesHeader);
}

TEST(Records, SeriesFilesReplaceOlderContent) {
  Workdir w;
  write_fixture(w);
  // One old file is much longer than the new content and the other shorter. Without cutting the
  // long one, its old tail would remain after the new rows.
  w.write("pm25.csv", std::string(100000, 'x'));
  w.write("no2.csv", "short");
  auto r = run(w, kGrid + "1,40,65,SFBA,2000,1,2000,1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(w.read("pm25.csv"), kSeriesHeader + series_row("               1,2000, 1,2000, 1", 1, 1, false));
  EXPECT_EQ(w.read("no2.csv"), kSeriesHeader + series_row("               1,2000, 1,2000, 1", 1, 1, true));
}

TEST(Records, SeriesFileNamesThatLeaveTheWorkingDirectoryAreRefused) {
  Workdir w;
  // Value column names become file names with .csv added, so this one would put a file in the
  // parent folder.
  e2e::write_monthly_files(w, "GridX,GridY,pm25,../escape", nullptr);
  auto r = run(w, kGrid);
  EXPECT_EQ(r.status, 2);
  // The text after the last colon is left out of the comparison. The check below makes sure that
  // the refusal came without creating the file.
  EXPECT_NE(r.err.find("(unit = 24)\nRuntime error: Cannot open file '../escape.csv': "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(w.path().parent_path() / "escape.csv"));
}

}  // namespace
