// End-to-end runs of gridmean-explain beside gridmean on the same inputs:
// its located rows agree with gridmean's summary and series rows, every
// skip and stop has its verdict, it goes on past bad lines, and failures of
// the record header and the monthly files end it exactly as they end gridmean.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "coord/coord.hpp"
#include "e2e/harness.hpp"
#include "gridmean/config.hpp"

namespace {

using e2e::RunResult;
using e2e::StdoutTo;
using e2e::Workdir;

// A record of this kind names its cell and domain directly, so the x_km and y_km columns of its
// row stay empty in the expected rows below.
constexpr const char* kGridHeader = "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out";
// A record of this kind gives a position that has to be projected to find its cell.
// expect_agreement tells the two kinds apart by comparing with this header.
constexpr const char* kPointHeader = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out";
// The tests pick cells out of a row by position: 0 line, 1 idnumber, 2 outcome, 3 domain, 4 and 5
// the cell, 6 and 7 the position, 8 months, 9 detail, 10 to 12 the three counts. A new or moved
// column means changing those indexes and kTableColumns too.
constexpr const char* kTableHeader =
    "line,idnumber,outcome,domain,ix,iy,x_km,y_km,months,detail,months_asked,months_in_period,months_without_data";
// Must equal the number of names in kTableHeader. It is checked before a row is indexed, so a
// short row fails a test instead of reading past the vector.
constexpr std::size_t kTableColumns = 13;
// Four columns, which the lines made by held_cells must match in number and order.
constexpr const char* kMonthlyHeader = "GridX,GridY,pm25,no2";

// A domain is an index into gridmean::kDomainTable, with 1 for SFBA, 2 for SAC and 3 for LA; 0
// means no cell. ix and iy count from 1.
struct Cell {
  int domain;
  int ix;
  int iy;
};

// The cells that the monthly files hold, in every month. Every other cell,
// SFBA (99,5) among them, appeared in no file.
const Cell kHeld[] = {{1, 25, 61}, {1, 1, 1}, {1, 100, 108}, {2, 30, 20}, {2, 80, 64}, {3, 136, 88}, {3, 1, 1}};

// Makes the data lines of one monthly file; e2e::write_monthly_files takes it as a callback. The
// first argument is not used, so the same month has the same lines in every year. Month 5 of
// domain 2 gives "30,20,5.5,2" and "80,64,5.5,2".
std::string held_cells(int, int month, int domain) {
  std::string body;
  for (const Cell& c : kHeld) {
    if (c.domain != domain) continue;
    body += std::to_string(c.ix) + "," + std::to_string(c.iy) + "," + std::to_string(month) + ".5,2\n";
  }
  return body;
}

// One folder of monthly files, shared by the runs that do not change it.
const Workdir& grids() {
  // Built at the first call and kept to the end of the program. Tests that remove or replace
  // monthly files make a Workdir of their own, since a change here would reach every later test
  // that uses this folder.
  static const Workdir w;
  // The comma expression turns the write into the initializer of a static, so the files are
  // written once, however often grids() is called. It has to follow w, which must exist before it
  // is filled.
  static const bool written = (e2e::write_monthly_files(w, kMonthlyHeader, held_cells), true);
  (void)written;
  return w;
}

// Runs the explainer through the same harness as gridmean, so that a test can give both the same
// folder and the same input.
RunResult explain(const Workdir& w, const std::string& input) {
  return e2e::run(w, input, StdoutTo::file, GRIDMEAN_EXPLAIN_BINARY);
}

// Text with n separators gives n + 1 parts, so empty text gives one empty part and text that ends
// with a separator gives an empty last part. lines_of and the row counts in ExplainMonths rely on
// that. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = s.find(sep, from);
    if (at == std::string::npos) {
      parts.push_back(s.substr(from));
      return parts;
    }
    parts.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
}

// The cells of one CSV line, split at the commas outside double quotes; a
// quoted cell is kept as written, quotes and all.
std::vector<std::string> cells(const std::string& line) {
  // Starts with one empty cell, so out.back() is valid from the first character and an empty line
  // gives one empty cell.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    // A doubled quote inside a quoted cell flips the state twice and leaves it as it was, so a
    // detail such as "month.out: '""a""b' is not a whole number" stays one cell.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// The lines of an output that ends every line with CR LF.
std::vector<std::string> lines_of(const std::string& out) {
  // Lines that end with a bare LF are not split here, so such output shows up as a wrong line or a
  // wrong number of lines.
  std::vector<std::string> lines = split(out, "\r\n");
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(lines.back(), "") << "output does not end with CR LF";
  // Drops the empty part after the last line end. Empty output passes the check above and gives no
  // lines at all.
  lines.pop_back();
  return lines;
}

// Latitude and longitude of the centre of a cell, exact to the float.
std::string point(const Cell& c) {
  // The domain must be 1 to 3; an empty Cell{} names no place.
  const gridmean::Domain& d = gridmean::kDomainTable[c.domain];
  float lat = 0.0f, lon = 0.0f;
  // The origin x0, y0 is in kilometres and cells are 1 km wide, so cell ix runs from x0 + ix - 1
  // to x0 + ix and its centre is x0 + ix - 0.5. The factor 1000 turns that into metres for the
  // projection.
  coord::lam2ll(gridmean::kPar1, gridmean::kPar2, gridmean::kLat0, gridmean::kLon0,
                (static_cast<double>(d.x0) + c.ix - 0.5) * 1000.0, (static_cast<double>(d.y0) + c.iy - 0.5) * 1000.0,
                lat, lon);
  // Nine significant digits are enough for a float to be read back as the same value. Two such
  // numbers and the comma fit well within 64 characters.
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%.9g,%.9g", lat, lon);
  return buf;
}

// An empty string among the records becomes a blank line, which some cases need. An empty list
// gives the header alone.
std::string table(const char* header, const std::vector<std::string>& records) {
  std::string s = std::string(header) + "\n";
  for (const std::string& r : records) s += r + "\n";
  return s;
}

// ---------------------------------------------------------------- agreement

struct Record {
  // The whole input line, without its line end.
  std::string fields;
  // The expected text of the outcome column.
  const char* verdict;
  Cell cell;  // the cell the record names or lies in; domain 0: none
};

// What both tools must agree on for a located record: the identifier, the cell and the number of
// months used. gridmean's values are pieced together from two of its outputs, the explainer's come
// from one row.
struct Located {
  long idnumber, ix, iy, months;
  // Lets EXPECT_EQ compare whole vectors, so a row that is missing, extra or out of order fails
  // too.
  bool operator==(const Located&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Located.
// Without it a failure would print raw bytes.
void PrintTo(const Located& l, std::ostream* os) {
  *os << "{id " << l.idnumber << ", " << l.ix << "," << l.iy << ", " << l.months << " months}";
}

// Runs both tools on the records; the verdicts must be the expected ones,
// and the located rows must be gridmean's rows, in order.
void expect_agreement(const char* header, const std::vector<Record>& records) {
  // Compares the text through string_view; a plain == on the pointers would compare addresses.
  const bool by_point = std::string_view(header) == kPointHeader;
  std::vector<std::string> input;
  input.reserve(records.size());
  for (const Record& r : records) input.push_back(r.fields);
  const Workdir& w = grids();
  // This run also leaves pm25.csv in the shared folder. That file is read below, before another
  // gridmean run can replace it.
  const RunResult g = e2e::run(w, table(header, input));
  // A run that stopped early would leave partial output, and the comparison below would then fail
  // for a misleading reason. ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(g.err, "");
  const RunResult x = explain(w, table(header, input));
  EXPECT_EQ(x.status, 0);

  std::vector<Located> from_gridmean;
  const std::vector<std::string> summary = lines_of(g.out);
  const std::vector<std::string> series = lines_of(w.read("pm25.csv"));
  // Index of the next unread line of the series file. It moves on by one series row for each
  // summary row, so the two outputs are paired by order and not by identifier.
  std::size_t s = 1;  // after the series header
  // Turns true once the column line of the summary has been seen; what comes before it is not
  // parsed.
  bool rows = false;
  for (const std::string& line : summary) {
    if (rows) {
      const std::vector<std::string> f = split(line, ",");
      while (s < series.size() && series[s] == " ") ++s;
      // Lines holding a single space have been skipped by now. If none is left, the summary has
      // more rows than the series file, and indexing would run past the end.
      ASSERT_LT(s, series.size());
      // Five of the parts of a series row are not months, so a record with 36 months has a row of
      // 41 parts.
      const long months = static_cast<long>(split(series[s++], ",").size()) - 5;
      from_gridmean.push_back({std::stol(f[0]), std::stol(f[1]), std::stol(f[2]), months});
    }
    // Set at the end of the loop body, so the column line itself is not parsed as a row. The space
    // at its end is part of what gridmean writes, and the match needs it.
    rows = rows || line == "idnumber,GridX,GridY,pm25,no2 ";
  }

  std::vector<Located> from_explain;
  const std::vector<std::string> out = lines_of(x.out);
  // Every record gets a row, skipped ones included, and the table header adds one more.
  ASSERT_EQ(out.size(), records.size() + 1);
  EXPECT_EQ(out[0], kTableHeader);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].fields);
    const std::vector<std::string> f = cells(out[i + 1]);
    ASSERT_EQ(f.size(), kTableColumns) << out[i + 1];
    EXPECT_EQ(f[11], f[8]) << "months_in_period is the months column";
    EXPECT_EQ(f[0], std::to_string(i + 2));
    EXPECT_EQ(f[2], records[i].verdict);
    const Cell& c = records[i].cell;
    // For these outcomes a cell was found, whether or not its data are used, so the row must name
    // it. The other outcomes in these tests leave the cell open.
    if (f[2] == "located" || f[2] == "no_data_cell" || f[2].starts_with("window_")) {
      EXPECT_EQ(f[3], gridmean::kDomainTable[c.domain].name);
      EXPECT_EQ(f[4], std::to_string(c.ix));
      EXPECT_EQ(f[5], std::to_string(c.iy));
    }
    // Only a record with a position has x_km and y_km, and only one with a cell has a centre to
    // compare with.
    if (by_point && c.domain != 0) {
      // The position shown lies in the cell found.
      const gridmean::Domain& d = gridmean::kDomainTable[c.domain];
      // point() gave the centre of the cell, so the shown position must come back to it within
      // 0.01 km. That leaves room for the rounding of the float coordinates and of the printed
      // decimals, and is far below the half kilometre to the cell's edge.
      EXPECT_NEAR(std::stod(f[6]), d.x0 + c.ix - 0.5, 0.01);
      EXPECT_NEAR(std::stod(f[7]), d.y0 + c.iy - 0.5, 0.01);
    }
    // Only located records are collected, since gridmean writes a row for no others.
    if (f[2] == "located") from_explain.push_back({std::stol(f[1]), std::stol(f[4]), std::stol(f[5]), std::stol(f[8])});
  }
  // gridmean is the reference here: months comes from the length of its series row on one side and
  // from the months column on the other.
  EXPECT_EQ(from_explain, from_gridmean);
}

// Windows lie on both sides of the period 2000 to 2002 and across its ends. Record 102 runs from
// March 1995 to February 2000 and keeps 2 months; 103 runs from May 2001 to January 2010 and keeps
// 8 + 12 = 20; 104 and 110 keep one month each. Record 107 ends in the last month before the
// period and 108 starts in the first one after it.
TEST(ExplainAgreement, PointsLocatedAsGridmeanLocatesThem) {
  const Cell sf{1, 25, 61}, sac{2, 30, 20}, la{3, 136, 88}, la_corner{3, 1, 1}, missing{1, 99, 5};
  expect_agreement(kPointHeader, {
                                     {"101," + point(sf) + ",2000,1,2002,12", "located", sf},
                                     {"102," + point(sac) + ",1995,3,2000,2", "located", sac},
                                     {"103," + point(la) + ",2001,5,2010,1", "located", la},
                                     {"104," + point(la_corner) + ",1999,12,2000,1", "located", la_corner},
                                     {"105," + point(missing) + ",2000,1,2002,12", "no_data_cell", missing},
                                     {"106,45.0,-100.0,2000,1,2002,12", "outside_domains", {}},
                                     {"107," + point(sf) + ",1990,1,1999,12", "window_outside_period", sf},
                                     {"108," + point(sf) + ",2003,1,2010,1", "window_outside_period", sf},
                                     {"109," + point(sf) + ",2001,6,2001,3", "window_reversed", sf},
                                     {"110," + point(sac) + ",2002,12,2002,12", "located", sac},
                                 });
}

// Cells are taken at the edges of the ranges: 136 is the last GridX of LA and 137 lies outside it,
// and 0 lies below the first cell. Years 1916 and 2016 are the first and last that are accepted.
// The record with "/" follows 206, so both tools must show 206 for it.
TEST(ExplainAgreement, GridCellsLocatedAsGridmeanLocatesThem) {
  const Cell la{3, 136, 88}, sac{2, 80, 64}, sf{1, 25, 61}, corner{1, 100, 108}, missing{1, 99, 5};
  expect_agreement(kGridHeader, {
                                    {"201,136,88,LA,2000,1,2002,12", "located", la},
                                    {"202,137,88,LA,2000,1,2002,12", "outside_cells", {}},
                                    {"203,0,5,SFBA,2000,1,2002,12", "outside_cells", {}},
                                    {"204,80,64,SAC,1999,12,2000,1", "located", sac},
                                    {"205,99,5,SFBA,2000,1,2002,12", "no_data_cell", missing},
                                    {"206,100,108,SFBA,2001,5,2016,1", "located", corner},
                                    // No identifier given: gridmean keeps the last one read.
                                    {"/,25,61,SFBA,2000,6,2000,8", "located", sf},
                                    {"208,25,61,SFBA,2002,1,2001,12", "window_reversed", sf},
                                    {"209,25,61,SFBA,1916,1,1999,12", "window_outside_period", sf},
                                    {"210,25,61,SFBA,1995,7,1995,7", "window_outside_period", sf},
                                });
}

// ---------------------------------------------------------------- outcomes

enum class GridmeanEnd { normal, stop, read_failure };

// One record, the row the explainer must write for it, and the way gridmean ends on the same
// input. The defaults at the end fit outcomes without stop code, detail or counts, so such cases
// can leave them out.
struct OutcomeCase {
  const char* name;
  const char* header;
  std::string record;
  // Holds the first nine columns only, and is split at each comma, so no value in it may contain
  // one.
  std::string row;  // expected, up to the detail; "#" stands for a position in km
  GridmeanEnd end;
  // Looked at only when end is GridmeanEnd::stop.
  const char* stop_code = "";
  const char* detail = "";    // as written, quotes and all
  // The default is three empty cells joined by commas.
  const char* months = ",,";  // months_asked,months_in_period,months_without_data
};

// Carries no state of its own; the type only ties the cases to the test.
class ExplainOutcome : public testing::TestWithParam<OutcomeCase> {};

// The row's columns before the detail match `expected`, its detail is
// `detail` and the three counts after it are `months`.
bool row_matches(const std::string& row, const std::string& expected, const std::string& detail = "",
                 const std::string& months = ",,") {
  // Uses cells() and not split(), because a detail can hold commas inside its quotes.
  std::vector<std::string> got = cells(row);
  if (got.size() != kTableColumns || got[9] != detail) return false;
  // The counts are joined with commas again, so an empty count still has its place: 36 asked, 36
  // in the period and no third count read "36,36,".
  if (got[10] + "," + got[11] + "," + got[12] != months) return false;
  // Leaves the columns from line to months, the nine that the expected text spells out.
  got.resize(9);
  const std::vector<std::string> want = split(expected, ",");
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A "#" asks only for the form of a position, so a case need not give the kilometres;
    // expect_agreement checks the values.
    if (want[i] != "#") {
      if (got[i] != want[i]) return false;
      continue;
    }
    const std::size_t point = got[i].find('.');
    // The point and three decimals make 4 characters: "-123.456" has 8 characters with the point
    // at index 4, and 8 - 4 = 4.
    if (point == std::string::npos || got[i].size() - point != 4) return false;
    char* end = nullptr;
    (void)std::strtod(got[i].c_str(), &end);
    // strtod stops at the first character that is not part of a number, so anything left over
    // means the cell is not a plain number.
    if (*end != '\0') return false;
  }
  return true;
}

TEST_P(ExplainOutcome, VerdictAndGridmeansEnd) {
  const OutcomeCase& c = GetParam();
  const std::string input = table(c.header, {c.record});
  const RunResult x = explain(grids(), input);
  const std::vector<std::string> out = lines_of(x.out);
  // One record gives the header and one row, even when gridmean itself would stop at that record.
  ASSERT_EQ(out.size(), 2u) << x.out;
  EXPECT_EQ(out[0], kTableHeader);
  EXPECT_TRUE(row_matches(out[1], c.row, c.detail, c.months))
      << out[1] << "\nexpected " << c.row << "," << c.detail << "," << c.months;
  // Column 2 of the expected row is the outcome, so a case need not name its verdict twice.
  const std::string verdict = split(c.row, ",")[2];
  // The counts per verdict go to standard error; the single record must be counted under its own
  // verdict.
  EXPECT_NE(x.err.find(verdict + ": 1\n"), std::string::npos) << x.err;

  // The explainer's verdict says how gridmean ends on this input, so gridmean is run on it to
  // prove that.
  const RunResult g = e2e::run(grids(), input);
  switch (c.end) {
    case GridmeanEnd::normal:
      EXPECT_EQ(x.status, 0);
      EXPECT_EQ(g.status, 0);
      EXPECT_EQ(g.err, "");
      // gridmean writes a row for a located record only.
      EXPECT_EQ(g.out.ends_with("idnumber,GridX,GridY,pm25,no2 \r\n"), verdict != "located");
      break;
    case GridmeanEnd::stop:
      // The explainer gives status 1 for a record that ends gridmean. gridmean's own status at a
      // stop is 0, and only the code on standard error tells it from a normal end.
      EXPECT_EQ(x.status, 1);
      EXPECT_EQ(g.status, 0);
      EXPECT_TRUE(g.err.ends_with(std::string("STOP ") + c.stop_code + "\n")) << g.err;
      break;
    case GridmeanEnd::read_failure:
      // A field that cannot be read is a runtime error in gridmean, with status 2 and no stop
      // code.
      EXPECT_EQ(x.status, 1);
      EXPECT_EQ(g.status, 2);
      EXPECT_NE(g.err.find("Runtime error"), std::string::npos) << g.err;
      break;
  }
}

// The centre of a held SFBA cell as "latitude,longitude", which fills two columns of a point
// record.
const std::string kSf = point({1, 25, 61});

// July 1999 to June 2000 asks for 12 months and has 6 in the period; June 2002 to May 2003 asks
// for 12 and has 7. Several cases fix the order of checks: a position outside all domains is
// settled before its dates are read, so "x" does no harm there; month 13 is reported before the
// bad name beside it; and a bad month after a good position still shows that position.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExplainOutcome,
    testing::Values(
        OutcomeCase{"located_point", kPointHeader, "7," + kSf + ",2000,1,2002,12", "2,7,located,SFBA,25,61,#,#,36",
                    GridmeanEnd::normal, "", "", "36,36,0"},
        // Partly outside the period: before it (only the year counts) and after it.
        OutcomeCase{"starts_before_period", kGridHeader, "7,25,61,SFBA,1999,7,2000,6", "2,7,located,SFBA,25,61,,,6",
                    GridmeanEnd::normal, "", "", "12,6,0"},
        OutcomeCase{"ends_after_period", kGridHeader, "7,25,61,SFBA,2002,6,2003,5", "2,7,located,SFBA,25,61,,,7",
                    GridmeanEnd::normal, "", "", "12,7,0"},
        OutcomeCase{"outside_domains_dates_unread", kPointHeader, "7,45,-100,x,x,x,x", "2,,outside_domains,,,,#,#,",
                    GridmeanEnd::normal},
        OutcomeCase{"outside_cells", kGridHeader, "7,137,88,LA,2000,1,2002,12", "2,7,outside_cells,,,,,,36",
                    GridmeanEnd::normal, "", "\"GridX: 137 is outside 1..136 of LA\"", "36,36,"},
        OutcomeCase{"no_data_cell", kGridHeader, "7,99,5,SFBA,2000,1,2002,12", "2,7,no_data_cell,SFBA,99,5,,,36",
                    GridmeanEnd::normal, "", "", "36,36,36"},
        OutcomeCase{"window_outside_period", kGridHeader, "7,25,61,SFBA,1990,1,1999,12",
                    "2,7,window_outside_period,SFBA,25,61,,,0", GridmeanEnd::normal, "", "", "120,0,0"},
        OutcomeCase{"window_reversed", kPointHeader, "7," + kSf + ",2001,6,2001,3",
                    "2,7,window_reversed,SFBA,25,61,#,#,0", GridmeanEnd::normal, "", "", "0,0,0"},
        OutcomeCase{"one_field_too_many", kGridHeader, "7,25,61,SFBA,2000,1,2002,12,9", "2,,corrupt_line,,,,,,",
                    GridmeanEnd::stop, "drovik_marker3", "\"9 fields, the header has 8\""},
        OutcomeCase{"blank_line", kGridHeader, "", "2,,corrupt_line,,,,,,", GridmeanEnd::stop, "drovik_marker3",
                    "\"a blank line\""},
        OutcomeCase{"year_1915", kGridHeader, "7,25,61,SFBA,1915,1,2002,12", "2,7,bad_dates,,,,,,", GridmeanEnd::stop,
                    "drovik_marker4", "\"year.in: 1915 is outside 1916..2016\""},
        OutcomeCase{"month_13_before_bad_name", kGridHeader, "7,25,61,sfba,2000,13,2002,12", "2,7,bad_dates,,,,,,",
                    GridmeanEnd::stop, "drovik_marker4", "\"month.in: 13 is outside 1..12\""},
        OutcomeCase{"lower_case_name", kGridHeader, "7,25,61,sfba,2000,1,2002,12", "2,7,bad_domain,,,,,,36",
                    GridmeanEnd::stop, "drovik_marker5", "\"which.bb: 'sfba' is not SFBA, SAC or LA\"", "36,36,"},
        OutcomeCase{"blank_idnumber", kGridHeader, " ,25,61,SFBA,2000,1,2002,12", "2,,unreadable_field,,,,,,",
                    GridmeanEnd::read_failure, "", "\"idnumber: '' is blank\""},
        OutcomeCase{"bad_gridx", kGridHeader, "7,2x,61,SFBA,2000,1,2002,12", "2,,unreadable_field,,,,,,",
                    GridmeanEnd::read_failure, "", "\"GridX: '2x' is not a whole number\""},
        OutcomeCase{"bad_latitude", kPointHeader, "7,north,-122,2000,1,2002,12", "2,,unreadable_field,,,,,,",
                    GridmeanEnd::read_failure, "", "\"latitude: 'north' is not a number\""},
        OutcomeCase{"bad_month_after_projection", kPointHeader, "7," + kSf + ",2000,1,2002,dec",
                    "2,,unreadable_field,,,,#,#,", GridmeanEnd::read_failure, "",
                    "\"month.out: 'dec' is not a whole number\""},
        OutcomeCase{"month_in_as_a_name", kGridHeader, "7,25,61,SFBA,2000,Nov,2002,12", "2,,unreadable_field,,,,,,",
                    GridmeanEnd::read_failure, "", "\"month.in: 'Nov' is not a whole number\""},
        OutcomeCase{"quote_in_the_field", kGridHeader, "7,25,61,SFBA,2000,1,2002,\"a\"b", "2,,unreadable_field,,,,,,",
                    GridmeanEnd::read_failure, "", "\"month.out: '\"\"a\"\"b' is not a whole number\""}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the months of each window, by hand

// The three counts of every row against a count made here from the monthly
// files themselves: which cells each file lists, and the windows as the
// record tables give them. The sample leaves a listed cell out of a month
// now and then, and its windows reach far outside 2000..2002.
TEST(ExplainMonths, AgreeWithTheMonthlyFilesCountedByHand) {
  // A folder of its own, since the sample program fills it with monthly files and both record
  // tables.
  Workdir w;
  const RunResult made = e2e::run(w, "",
                                  {.binary = GRIDMEAN_SAMPLE_BINARY,
                                   .args = {"--out", w.path().string(), "--columns", "2", "--cells", "0.9", "--missing",
                                            "0.05", "--records", "3000", "--grid-records", "2000", "--seed", "7"}});
  // All that follows reads the files of this run, so there is no point in going on without them.
  ASSERT_EQ(made.status, 0) << made.err;

  // listed[domain][month of the period][cell]
  constexpr int kPeriod = 36;
  // Four domain slots for three domains, so that the numbers 1 to 3 can be used directly; slots 0
  // to 35 stay unused. Each list of cells has the size kGridX * kGridY, so one index formula
  // serves all domains.
  std::vector<std::vector<bool>> listed(std::size_t{4} * kPeriod,
                                        std::vector<bool>(std::size_t{gridmean::kGridX} * gridmean::kGridY));
  for (int year = 2000; year <= 2002; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int d = 1; d <= 3; ++d) {
        const std::vector<std::string> lines = split(w.read(e2e::monthly_name(year, month, d)), "\n");
        // Starts at 1 to pass over the header line.
        for (std::size_t i = 1; i < lines.size(); ++i) {
          // The line end of the last line leaves an empty part, which stoi could not read.
          if (lines[i].empty()) continue;
          const std::vector<std::string> f = split(lines[i], ",");
          const int ix = std::stoi(f[0]), iy = std::stoi(f[1]);
          // Slots run by domain, then by month of the period: domain 2 in May 2001 is 2 * 36 + 12
          // + 4 = 88.
          const int slot = d * kPeriod + (year - 2000) * 12 + month - 1;
          // Cell numbers start at 1 in the file and at 0 here, with ix running fastest. The lookup
          // further down must use the same formula.
          const int cell = (ix - 1) + gridmean::kGridX * (iy - 1);
          listed[static_cast<std::size_t>(slot)][static_cast<std::size_t>(cell)] = true;
        }
      }
    }
  }

  // These count how often the interesting cases turn up, for the check after the loops.
  int with_missing = 0, partly_outside = 0, no_data_cells = 0;
  for (const char* table : {"records.csv", "records_grid.csv"}) {
    SCOPED_TRACE(table);
    const std::vector<std::string> records = split(w.read(table), "\n");
    // The table goes in as a file, and the input text stays empty.
    const RunResult x = e2e::run(w, "", {.stdin_file = (w.path() / table).string(), .binary = GRIDMEAN_EXPLAIN_BINARY});
    ASSERT_EQ(x.status, 0) << x.err;
    const std::vector<std::string> header = split(records[0], ",");
    // The two tables do not have the same columns before the dates, so the places are looked up by
    // name in each header.
    const auto column = [&](const char* name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t yin = column("year.in"), min = column("month.in"), yout = column("year.out"),
                      mout = column("month.out");
    const std::vector<std::string> rows = lines_of(x.out);
    // With n records the split gives n + 2 parts, the header and the empty last one included,
    // while the explainer writes n + 1 lines.
    ASSERT_EQ(rows.size(), records.size() - 1);  // the records end with a line end
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> f = cells(rows[i]);
      ASSERT_EQ(f.size(), kTableColumns);
      const std::vector<std::string> r = split(records[static_cast<std::size_t>(std::stoi(f[0]) - 1)], ",");
      SCOPED_TRACE(rows[i]);
      // An empty months column marks a record that was settled before its window was read.
      if (f[8].empty()) {
        // No window read: no counts.
        EXPECT_EQ(f[10] + f[11] + f[12], "");
        continue;
      }
      // Months are numbered as year * 12 + month, so windows can be subtracted: January 2000 is
      // 24001 and December 2002 is 24036.
      const int start = std::stoi(r[yin]) * 12 + std::stoi(r[min]), end = std::stoi(r[yout]) * 12 + std::stoi(r[mout]);
      // A start year before 2000 moves the start to January 2000 whatever its month, and an end
      // after 2002 moves to December 2002. March 1995 to February 2000 is 23943 to 24002: 60
      // months asked, and 24001 to 24002, so 2 in the period.
      const int first = std::stoi(r[yin]) < 2000 ? 2000 * 12 + 1 : start, last = std::min(end, 2002 * 12 + 12);
      // A reversed window, or one wholly outside the period, gives zero or a negative difference,
      // which counts as 0.
      const int asked = std::max(0, end - start + 1), in_period = std::max(0, last - first + 1);
      EXPECT_EQ(f[10], std::to_string(asked));
      EXPECT_EQ(f[11], std::to_string(in_period));
      // Adds 1 for a window that is cut by the period but not emptied by it.
      partly_outside += in_period > 0 && in_period < asked;
      if (f[3].empty()) {
        // No cell: nothing to count.
        EXPECT_EQ(f[12], "");
        continue;
      }
      // The row shows the domain by name, and the table of listed cells needs its number. Every
      // name other than the first two is taken as LA.
      const int d = f[3] == "SFBA" ? 1 : f[3] == "SAC" ? 2 : 3;
      const int cell_index = (std::stoi(f[4]) - 1) + gridmean::kGridX * (std::stoi(f[5]) - 1);
      const auto cell = static_cast<std::size_t>(cell_index);
      int missing = 0;
      // With an empty window first lies after last, so the loop does not run and the count is 0.
      // Otherwise both ends lie within 24001 to 24036, which keeps the index within the 36 months.
      for (int m = first; m <= last; ++m) {
        // One is taken off before dividing because months run from 1 to 12: December 2000 is
        // 24012, and 24011 gives year 2000 and month 12, where 24012 / 12 would give 2001.
        const int year = (m - 1) / 12, month = (m - 1) % 12 + 1;
        missing += !listed[static_cast<std::size_t>(d * kPeriod + (year - 2000) * 12 + month - 1)][cell];
      }
      EXPECT_EQ(f[12], std::to_string(missing));
      // A located record may still lack some months, since the sample leaves cells out of single
      // files.
      with_missing += f[2] == "located" && missing > 0;
      // For a cell that appears in no file, every month in the period must be without data.
      no_data_cells += f[2] == "no_data_cell" && missing == in_period && missing > 0;
    }
  }
  // The data hold every case the counts must tell apart.
  EXPECT_GT(with_missing, 500);
  // Without such lower limits the loops would also pass on a sample where asked and in-period
  // counts never differ.
  EXPECT_GT(partly_outside, 1000);
  EXPECT_GT(no_data_cells, 50);
}

// ---------------------------------------------------------------- a table with several bad lines

TEST(ExplainRun, ReportsEveryBadLineAndGoesOn) {
  const RunResult x = explain(grids(), table(kGridHeader, {
                                                              "11,25,61,SFBA,2000,1,2002,12",
                                                              "12,25,61",
                                                              "13,25,61,SFBA,1800,1,2002,12",
                                                              "",
                                                              "15,25,61,XX,2000,1,2002,12",
                                                              "16,25,61,SFBA,2000,1,2002,q",
                                                              "17,136,88,LA,2002,12,2002,12",
                                                              "18,137,88,LA,2002,12,2002,12",
                                                          }));
  // One bad line is enough for status 1, even though two records were located.
  EXPECT_EQ(x.status, 1);
  // The identifier read on an earlier line is not shown for a line that did not read one.
  EXPECT_EQ(x.out, e2e::crlf({kTableHeader, "2,11,located,SFBA,25,61,,,36,,36,36,0",
                              "3,,corrupt_line,,,,,,,\"3 fields, the header has 8\",,,",
                              "4,13,bad_dates,,,,,,,\"year.in: 1800 is outside 1916..2016\",,,",
                              "5,,corrupt_line,,,,,,,\"a blank line\",,,",
                              "6,15,bad_domain,,,,,,36,\"which.bb: 'XX' is not SFBA, SAC or LA\",36,36,",
                              "7,,unreadable_field,,,,,,,\"month.out: 'q' is not a whole number\",,,",
                              "8,17,located,LA,136,88,,,1,,1,1,0",
                              "9,18,outside_cells,,,,,,1,\"GridX: 137 is outside 1..136 of LA\",1,1,"}));
  // Every verdict is listed in a fixed order, also those with 0, and the counts add up to the 8
  // records.
  EXPECT_EQ(x.err,
            "located: 2\noutside_domains: 0\noutside_cells: 1\nno_data_cell: 0\nwindow_outside_period: 0\n"
            "window_reversed: 0\ncorrupt_line: 2\nbad_dates: 1\nbad_domain: 1\nunreadable_field: 1\n");
}

// A header without records is no failure: the table header and the zero counts are still written.
TEST(ExplainRun, NoRecordsIsACleanRun) {
  const RunResult x = explain(grids(), table(kPointHeader, {}));
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.out, e2e::crlf({kTableHeader}));
  EXPECT_NE(x.err.find("located: 0\n"), std::string::npos);
}

// ---------------------------------------------------------------- failures before the records

// gridmean's standard output without what only it writes before the
// records: the load's progress lines and the summary header.
std::string without_gridmean_preamble(const std::string& out) {
  // Lines are put together again with CR LF, so the result can be compared with the explainer's
  // output character by character.
  std::string kept;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with(" reading file:") || line.starts_with(" nfield3:") || line.starts_with("idnumber,")) continue;
    kept += line + "\r\n";
  }
  return kept;
}

// Inputs that fail while the header or the monthly files are read, before any record is reached.
struct EarlyFailure {
  const char* name;
  std::string input;
  // When it is null the folder stays complete and broken_content is not used.
  const char* broken_file;  // a monthly file replaced by `broken_content`, or null
  const char* broken_content;
};

class ExplainEarlyFailure : public testing::TestWithParam<EarlyFailure> {};

// No expected text is written down: status, standard error and what is left of standard output are
// compared with gridmean's own. Each case has its own folder, because one monthly file in it may
// be overwritten.
TEST_P(ExplainEarlyFailure, EndsAsGridmeanEnds) {
  const EarlyFailure& c = GetParam();
  Workdir w;
  e2e::write_monthly_files(w, kMonthlyHeader, held_cells);
  if (c.broken_file) w.write(c.broken_file, c.broken_content);
  const RunResult g = e2e::run(w, c.input);
  const RunResult x = explain(w, c.input);
  EXPECT_EQ(x.status, g.status);
  EXPECT_EQ(x.err, g.err);
  EXPECT_EQ(x.out, without_gridmean_preamble(g.out));
  // Not even the table header may be written, so a reader of the output cannot take a failed run
  // for one without records.
  EXPECT_EQ(x.out.find(kTableHeader), std::string::npos);
}

// The cases are an input without any header line, a monthly line with three values for four
// columns, and a monthly value that is not a number. The last two give a good record header, so
// the monthly file alone causes the failure.
INSTANTIATE_TEST_SUITE_P(Cases, ExplainEarlyFailure,
                         testing::Values(EarlyFailure{"no_header", "", nullptr, nullptr},
                                         EarlyFailure{"monthly_line_short", std::string(kGridHeader) + "\n",
                                                      "PM_Jorv_SAC1KM.200105.csv", "GridX,GridY,pm25,no2\n3,4,1.0\n"},
                                         EarlyFailure{"monthly_value_unreadable", std::string(kGridHeader) + "\n",
                                                      "PM_Jorv_LA1KM.200212.csv",
                                                      "GridX,GridY,pm25,no2\n3,4,1.0,abc\n"}),
                         [](const testing::TestParamInfo<EarlyFailure>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- record headers gridmean stops at

// gridmean stops at such a header with its bare stop code; the explainer
// tells what it found and why the needed columns are not there, writes no
// verdicts and exits with status 1.
struct HeaderCase {
  // Serves as the name of the test case, so it may hold only letters, digits and underscores.
  const char* name;
  std::string input;
  const char* stop_code;  // gridmean's
  // The lines expected on standard error in order, without the program name that the test puts
  // before each.
  std::vector<std::string> diagnosis;
};

class ExplainHeader : public testing::TestWithParam<HeaderCase> {};

// Standard error is compared as a whole, so an extra, missing or reordered line fails. gridmean is
// then run on the same input to confirm the stop code that the first line quotes.
TEST_P(ExplainHeader, Diagnosed) {
  const HeaderCase& c = GetParam();
  const RunResult x = explain(grids(), c.input);
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");
  std::string expected;
  for (const std::string& line : c.diagnosis) expected += "gridmean-explain: " + line + "\n";
  EXPECT_EQ(x.err, expected);
  const RunResult g = e2e::run(grids(), c.input);
  // gridmean ends with status 0 here too, so its stop shows only in the text on standard error.
  EXPECT_EQ(g.status, 0);
  EXPECT_TRUE(g.err.ends_with(std::string("STOP ") + c.stop_code + "\n")) << g.err;
}

// This code is written with a space and the next with an underscore. Both are matched character by
// character against gridmean's output, so the difference must stay.
const char* const kHeaderStop1 =
    "the record header lacks columns that gridmean needs: gridmean stops there (STOP drovik marker1)";
const char* const kHeaderStop2 =
    "the record header lacks columns that gridmean needs: gridmean stops there (STOP drovik_marker2)";

// A header with another separator counts as one field. Suggestions follow the order of the missing
// columns and not of the header, which is why 'id' comes last. Date columns are recognised by name
// (start_date) or by the values in the first record (2000-03-15 and 03/15/2000), and their names
// are put into the R and pandas lines. 'person' resembles no needed column and gets no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExplainHeader,
    testing::Values(
        HeaderCase{
            "semicolons",
            "idnumber;latitude;longitude;year.in;month.in;year.out;month.out\n7;37.7;-122.4;2000;1;2000;2\n",
            "drovik marker1",
            {kHeaderStop1, "header fields (1): 'idnumber;latitude;longitude;year.in;month.in;year.out;month.out'",
             "missing: latitude, longitude (or GridX, GridY and which.bb), year.in, month.in, year.out, month.out",
             "semicolon-separated? gridmean reads commas only", "no verdicts written"}},
        HeaderCase{"tabs",
                   "idnumber\tGridX\tGridY\twhich.bb\tyear.in\tmonth.in\tyear.out\tmonth.out\n",
                   "drovik marker1",
                   {kHeaderStop1,
                    "header fields (1): 'idnumber\tGridX\tGridY\twhich.bb\tyear.in\tmonth.in\tyear.out\tmonth.out'",
                    // gridmean sees one field cut at 32 characters, which names GridX.
                    "missing: GridY, which.bb, year.in, month.in, year.out, month.out, idnumber",
                    "tab-separated? gridmean reads commas only", "no verdicts written"}},
        HeaderCase{"misspelt_and_short_names",
                   "id,lat,longtiude,year_in,Month.in,year.out,month.out\n",
                   "drovik marker1",
                   {kHeaderStop1,
                    "header fields (7): 'id', 'lat', 'longtiude', 'year_in', 'Month.in', 'year.out', 'month.out'",
                    "missing: latitude, longitude (or GridX, GridY and which.bb), year.in, month.in, idnumber",
                    "'lat': did you mean 'latitude'?", "'longtiude': did you mean 'longitude'?",
                    "'year_in': did you mean 'year.in'?", "'Month.in': did you mean 'month.in'?",
                    "'id': did you mean 'idnumber'?", "no verdicts written"}},
        HeaderCase{
            "date_columns_by_name",
            "idnumber,latitude,longitude,start_date,end_date\n",
            "drovik_marker2",
            {kHeaderStop2, "header fields (5): 'idnumber', 'latitude', 'longitude', 'start_date', 'end_date'",
             "missing: year.in, month.in, year.out, month.out",
             // One line of the report, in two literals. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
             "'start_date', 'end_date' look like dates: gridmean takes a window as four columns of whole numbers, "
             "year.in,month.in,year.out,month.out",
             "in R:      s <- as.POSIXlt(d$start_date); e <- as.POSIXlt(d$end_date); d$year.in <- s$year + 1900; "
             "d$month.in <- s$mon + 1; d$year.out <- e$year + 1900; d$month.out <- e$mon + 1",
             "in pandas: s, e = pd.to_datetime(d[\"start_date\"]), pd.to_datetime(d[\"end_date\"]); "
             "d[\"year.in\"], d[\"month.in\"], d[\"year.out\"], d[\"month.out\"] = s.dt.year, s.dt.month, "
             "e.dt.year, e.dt.month",
             "no verdicts written"}},
        HeaderCase{
            "date_columns_by_value",
            "idnumber,latitude,longitude,a,b,year.out,month.out\n7,37.7,-122.4,2000-03-15,03/15/2000,2001,1\n",
            "drovik_marker2",
            {kHeaderStop2, "header fields (7): 'idnumber', 'latitude', 'longitude', 'a', 'b', 'year.out', 'month.out'",
             "missing: year.in, month.in",
             // One line of the report, in two literals. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
             "'a', 'b' look like dates: gridmean takes a window as four columns of whole numbers, "
             "year.in,month.in,year.out,month.out",
             "in R:      s <- as.POSIXlt(d$a); e <- as.POSIXlt(d$b); d$year.in <- s$year + 1900; "
             "d$month.in <- s$mon + 1; d$year.out <- e$year + 1900; d$month.out <- e$mon + 1",
             "in pandas: s, e = pd.to_datetime(d[\"a\"]), pd.to_datetime(d[\"b\"]); "
             "d[\"year.in\"], d[\"month.in\"], d[\"year.out\"], d[\"month.out\"] = s.dt.year, s.dt.month, "
             "e.dt.year, e.dt.month",
             "no verdicts written"}},
        HeaderCase{
            "no_idnumber_nothing_to_suggest",
            "latitude,longitude,year.in,month.in,year.out,month.out,person\n",
            "drovik_marker3",
            {"the record header lacks columns that gridmean needs: gridmean stops there (STOP drovik_marker3)",
             "header fields (7): 'latitude', 'longitude', 'year.in', 'month.in', 'year.out', 'month.out', 'person'",
             "missing: idnumber", "no verdicts written"}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// R's write.csv quotes the names and adds a first column of row names; such
// a table is read as gridmean reads it.
TEST(ExplainHeader, QuotedNamesOfRsWriteCsv) {
  // The first column has an empty name and holds the row name "1". The identifier must come out as
  // 7, which shows that columns are found by name and not by position.
  const std::string input =
      "\"\",\"idnumber\",\"latitude\",\"longitude\",\"year.in\",\"month.in\",\"year.out\",\"month.out\"\n"
      "\"1\",7," +
      kSf + ",2000,1,2000,2\n";
  const RunResult x = explain(grids(), input);
  EXPECT_EQ(x.status, 0) << x.err;
  ASSERT_EQ(lines_of(x.out).size(), 2u);
  // January to February 2000 is 2 months, all in the period and all with data for this cell.
  EXPECT_TRUE(row_matches(lines_of(x.out)[1], "2,7,located,SFBA,25,61,#,#,2", "", "2,2,0")) << x.out;
  const RunResult g = e2e::run(grids(), input);
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.err, "");
}

// ---------------------------------------------------------------- monthly files that cannot be read

// gridmean creates a missing monthly file; the explainer lists every file
// it cannot read, writes no verdicts, and leaves the folder as it was.
struct Unreadable {
  // Each case spoils some monthly files of a fresh folder, either by removing them or by putting a
  // folder in their place.
  const char* name;
  std::vector<std::string> missing;   // removed monthly files
  std::vector<std::string> folders;   // monthly files replaced by a folder
  std::vector<std::string> expected;  // stderr lines before the last, in the loader's order
};

class ExplainUnreadable : public testing::TestWithParam<Unreadable> {};

// gridmean is not run here, as it would create the missing files and change the folder under test.
TEST_P(ExplainUnreadable, ListsEveryFileAndWritesNothing) {
  const Unreadable& c = GetParam();
  Workdir w;
  e2e::write_monthly_files(w, kMonthlyHeader, held_cells);
  for (const std::string& name : c.missing) std::filesystem::remove(w.path() / name);
  for (const std::string& name : c.folders) {
    std::filesystem::remove(w.path() / name);
    // The name still exists but cannot be read as a file, which gives another system message than
    // a missing one.
    std::filesystem::create_directory(w.path() / name);
  }
  // Taken after the files are spoiled and before the run, so the comparison at the end shows only
  // what the explainer did.
  const auto before = w.files();
  const RunResult x = explain(w, table(kPointHeader, {"1,37.7,-122.4,2000,1,2000,2"}));
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");
  std::string expected;
  for (const std::string& line : c.expected) expected += "gridmean-explain: monthly file " + line + "\n";
  // One file for each of 3 domains in each of 36 months makes 108.
  expected += "gridmean-explain: " + std::to_string(c.missing.size() + c.folders.size()) +
              " of the 108 monthly files cannot be read; no verdicts written\n";
  EXPECT_EQ(x.err, expected);
  EXPECT_EQ(w.files(), before) << "the folder was changed";
}

// The second case lists its files out of order on purpose of the check: the expected lines go by
// month first, 200001, 200105, 200107, 200212, whatever the domain or the kind of failure.
INSTANTIATE_TEST_SUITE_P(Cases, ExplainUnreadable,
                         testing::Values(Unreadable{"first_file_missing",
                                                    {"PM_Jorv_SFBA1KM.200001.csv"},
                                                    {},
                                                    {"PM_Jorv_SFBA1KM.200001.csv: No such file or directory"}},
                                         Unreadable{"three_missing_and_a_folder",
                                                    {"PM_Jorv_LA1KM.200212.csv", "PM_Jorv_SAC1KM.200001.csv",
                                                     "PM_Jorv_SFBA1KM.200107.csv"},
                                                    {"PM_Jorv_LA1KM.200105.csv"},
                                                    {"PM_Jorv_SAC1KM.200001.csv: No such file or directory",
                                                     "PM_Jorv_LA1KM.200105.csv: Is a directory",
                                                     "PM_Jorv_SFBA1KM.200107.csv: No such file or directory",
                                                     "PM_Jorv_LA1KM.200212.csv: No such file or directory"}}),
                         [](const testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

// The folder starts empty and must stay empty. Only the last line of standard error is checked,
// after the lines for the single files.
TEST(ExplainUnreadable, AllMissing) {
  Workdir w;
  const RunResult x = explain(w, table(kPointHeader, {}));
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");
  EXPECT_TRUE(x.err.ends_with("gridmean-explain: 108 of the 108 monthly files cannot be read; no verdicts written\n"));
  EXPECT_TRUE(w.files().empty()) << "a monthly file was created";
}

// A monthly file that gridmean could not open even by creating it: the
// explainer names it too. Permission does not bind the superuser, so the
// case runs only for other users.
TEST(ExplainUnreadable, NoPermission) {
  // Asks for the effective user, since that is the one whose rights count when a file is opened.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root";
  Workdir w;
  // The folder is complete, so the one file whose permissions are taken away next is the only
  // cause of failure.
  e2e::write_monthly_files(w, kMonthlyHeader, held_cells);
  ::chmod((w.path() / "PM_Jorv_SAC1KM.200206.csv").c_str(), 0);
  const RunResult x = explain(w, table(kPointHeader, {}));
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");
  // Checks the start only, because the line with the total follows.
  EXPECT_TRUE(x.err.starts_with("gridmean-explain: monthly file PM_Jorv_SAC1KM.200206.csv: Permission denied\n"))
      << x.err;
}

}  // namespace
