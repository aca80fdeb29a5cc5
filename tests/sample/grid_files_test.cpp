// The monthly grid files: names, headers, cells and values.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "sample_run.hpp"

namespace sample_test {
namespace {

// Checks the monthly grid files in two ways: by parsing each one here, and by letting gridmean
// read a generated set. The first test fixes the exact set of file names, then goes through year,
// month and domain, checking each line while it gathers cells, value notations and seasonal sums.
// The checks after the loops use those totals, since the share of cells, the notations and the
// seasons show only over many files.
struct DomainSize {
  const char* name;
  int nx, ny;
};
// Hides the table of the same name in sample_run.hpp for the code in this unnamed namespace. The
// position here is also the index into cells_seen.
constexpr DomainSize kDomains[] = {{"SFBA", 100, 108}, {"SAC", 80, 64}, {"LA", 136, 88}};

TEST(SampleGridFiles, NamesHeadersCellsAndValues) {
  ScratchDir scratch;
  const fs::path out = scratch.path() / "data";
  // Must agree with the --cells and --missing words in the command below, as the expected counts
  // are worked out from these.
  const double cells = 0.1, missing = 0.1;
  const RunResult r = run_sample(out, "--columns 12 --cells 0.1 --missing 0.1 --rare 0.05 --records 0 --seed 11");
  ASSERT_EQ(r.status, 0) << r.err;

  // records.csv is expected even with --records 0, while no records_grid.csv may appear, as
  // --grid-records is not given.
  std::set<std::string> expected_names{"records.csv"};
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (const DomainSize& d : kDomains)
        expected_names.insert("PM_Jorv_" + std::string(d.name) + "1KM." + std::to_string(y * 100 + m) + ".csv");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
  ASSERT_EQ(names, expected_names);

  const std::string header = "GridX,GridY,pm25,no2,o3,pm10,co,so2,ec,no3,so4,pb,nox,nh3";
  std::set<std::string> notations;  // the shape of each value: digits as 9
  // For each domain, the number of months that list a cell, under the key "ix,iy".
  std::map<std::string, int> cells_seen[3];
  double pm25_jan = 0, pm25_jul = 0, o3_jan = 0, o3_jul = 0;
  int n_jan = 0, n_jul = 0;

  for (int y = 2000; y <= 2002; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 0; d < 3; ++d) {
        const DomainSize& dom = kDomains[d];
        // The month is y * 100 + m, so January 2000 gives 200001 with its leading zero kept.
        const std::string name = "PM_Jorv_" + std::string(dom.name) + "1KM." + std::to_string(y * 100 + m) + ".csv";
        const std::string text = read_file(out / name);
        std::vector<std::string_view> lines;
        ASSERT_TRUE(split_lines(text, "\n", lines)) << name << ": last line without line end";
        ASSERT_FALSE(lines.empty()) << name;
        ASSERT_EQ(lines[0], header) << name;
        ASSERT_EQ(text.find('\r'), std::string::npos) << name;

        std::set<int> cells_here;
        for (std::size_t k = 1; k < lines.size(); ++k) {
          const std::string_view line = lines[k];
          ASSERT_LE(line.size(), 2056u) << name;
          const auto fields = split_fields(line);
          ASSERT_EQ(fields.size(), 14u) << name << ": " << line;
          int ix = 0, iy = 0;
          ASSERT_TRUE(to_int(fields[0], ix) && to_int(fields[1], iy)) << line;
          ASSERT_TRUE(ix >= 1 && ix <= dom.nx && iy >= 1 && iy <= dom.ny) << name << ": " << line;
          // The key is unique because ix stays below 1000: cell (3, 2) becomes 2003.
          ASSERT_TRUE(cells_here.insert(iy * 1000 + ix).second) << name << ": cell listed twice: " << line;
          ++cells_seen[d][std::to_string(ix) + "," + std::to_string(iy)];

          for (std::size_t f = 2; f < fields.size(); ++f) {
            double v = -1;
            ASSERT_TRUE(fields[f].size() <= 32 && legal_real(fields[f], v)) << name << ": " << line;
            ASSERT_TRUE(v >= 0.0 && v < 1e5) << name << ": " << line;
            // Digits 1 to 9 become 9 but 0 stays, so 12.3456 gives "99.9999" and 1.2345E+01 gives
            // "9.9999E+09". A value with a zero inside, such as 10.3456, gives a shape of its own.
            std::string shape(fields[f]);
            for (char& c : shape)
              if (c >= '1' && c <= '9') c = '9';
            notations.insert(shape);
          }
          double pm25 = 0, o3 = 0;
          // The results can be ignored, as the loop above has already shown these fields to be
          // legal. Fields 2 and 4 are pm25 and o3 in the header.
          legal_real(fields[2], pm25);
          legal_real(fields[4], o3);
          if (m == 1) pm25_jan += pm25, o3_jan += o3, ++n_jan;
          if (m == 7) pm25_jul += pm25, o3_jul += o3, ++n_jul;
        }
        // Every cell the files list is missing from a month with the given chance.
        const double listed = std::round(cells * dom.nx * dom.ny);
        // For SFBA, 0.1 of 100 x 108 cells is 1080 listed; a tenth missing leaves 972, give or
        // take 54.
        EXPECT_NEAR(static_cast<double>(cells_here.size()), listed * (1 - missing), 0.05 * listed) << name;
      }
    }
  }

  // The same share of cells over all months, each missing from only a few.
  for (int d = 0; d < 3; ++d) {
    const DomainSize& dom = kDomains[d];
    // Exact, unlike the monthly count: the same cells must come back month after month, or their
    // union over 36 months would grow past this number.
    EXPECT_EQ(cells_seen[d].size(), static_cast<std::size_t>(std::round(cells * dom.nx * dom.ny))) << dom.name;
    // With a tenth missing, a cell is expected in about 32 of the 36 months, so 20 leaves ample
    // room for chance.
    for (const auto& [cell, months] : cells_seen[d]) EXPECT_GE(months, 20) << dom.name << " " << cell;
  }

  // Common notations and, at the chosen share, the rarer legal ones.
  for (const char* shape : {"99.9999", "0.9999", "9.9e-09", "0", "9.9999E+09", "9.9999D+09", "+99.9999", ".9999", "99.",
                            "9.9999+9", "9.9999e9", " 99.9999"})
    EXPECT_TRUE(notations.count(shape)) << "no value written as " << shape;

  // Fine particles peak in winter, ozone in summer; both at plausible levels.
  EXPECT_GT(pm25_jan / n_jan, 1.2 * pm25_jul / n_jul);
  EXPECT_GT(o3_jul / n_jul, 1.2 * o3_jan / n_jan);
  EXPECT_TRUE(pm25_jan / n_jan > 3 && pm25_jan / n_jan < 40);
  EXPECT_TRUE(o3_jul / n_jul > 15 && o3_jul / n_jul < 80);
}

// gridmean itself reads every generated file, with every value in one of the
// rarer notations and CR LF line ends, and both record tables.
TEST(SampleGridFiles, GridmeanReadsThemAll) {
  ScratchDir scratch;
  const fs::path out = scratch.path() / "data";
  const RunResult r = run_sample(out, "--cells 0.05 --rare 1 --crlf --records 300 --grid-records 300 --seed 2");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* table : {"records.csv", "records_grid.csv"}) {
    // Runs in the data folder, where the monthly files lie, with the record table as standard
    // input.
    const RunResult run = testrun::run(out, "", {.stdin_file = (out / table).string()});
    EXPECT_EQ(run.status, 0) << table;
    EXPECT_EQ(run.err, "") << table;
    const std::string& summary = run.out;
    // Searched for anywhere in the output, because the load's own lines come before the summary
    // header.
    EXPECT_NE(summary.find("idnumber,GridX,GridY,pm25,"), std::string::npos) << table;
  }
}

}  // namespace
}  // namespace sample_test
