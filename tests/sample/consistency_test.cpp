// gridmean on generated data, its outputs checked against each other and
// against the inputs: every summary mean is the mean of the record's values
// in the series files (to the printed digits), every record that lands on a
// listed cell with months in 2000-01 .. 2002-12 has its rows in input order,
// and no other record has any.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "sample_run.hpp"

namespace sample_test {
namespace {

// Spherical Lambert conformal conic as gridmean places records: standard
// parallels 30 and 60, origin 37 N 120.5 W, radius 6370 km, pi to ten
// decimals; the coordinates are read as 4-byte reals. x and y in km.
void project(float lat, float lon, double& x, double& y) {
  const double pi = 3.1415926535, rad = pi / 180;
  const auto t = [&](double deg) { return std::tan(pi / 4 - deg * rad / 2); };
  const double n = std::log(std::cos(30 * rad) / std::cos(60 * rad)) / std::log(t(30) / t(60));
  const double aF = 6370.0 * std::cos(30 * rad) / (n * std::pow(t(30), n));
  const double rho = aF * std::pow(t(lat), n), rho0 = aF * std::pow(t(37), n);
  const double theta = n * (static_cast<double>(lon) + 120.5) * rad;
  x = rho * std::sin(theta);
  y = rho0 - rho * std::cos(theta);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int to_int_or_fail(std::string_view field) {
  int v = 0;
  EXPECT_TRUE(to_int(trim(field), v)) << "not an integer: '" << field << "'";
  return v;
}

// A record as the test expects gridmean to treat it.
struct Expected {
  int id = 0;
  int year_in = 0, month_in = 0, year_out = 0, month_out = 0;
  int domain = -1;  // 0..2, or -1 outside every domain
  int ix = 0, iy = 0;
  bool on_listed_cell = false;  // inside its domain's cells and in some monthly file
  bool uncertain = false;       // too close to a cell edge to tell the cell
  int months = 0;               // months of the window inside 2000-01 .. 2002-12
  bool written() const { return on_listed_cell && months > 0; }
};

int months_in_period(int year_in, int month_in, int year_out, int month_out) {
  const int start = year_in < 2000 ? 2000 * 12 + 1 : year_in * 12 + month_in;
  const int end = std::min(year_out * 12 + month_out, 2002 * 12 + 12);
  return end < start ? 0 : end - start + 1;
}

// The cells that the 108 monthly files list, by domain.
using Listed = std::set<std::tuple<int, int, int>>;
Listed listed_cells(const fs::path& dir) {
  Listed listed;
  for (int year = 2000; year <= 2002; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int d = 0; d < 3; ++d) {
        char name[40];
        (void)std::snprintf(name, sizeof name, "PM_Jorv_%s1KM.%04d%02d.csv", kDomains[d].name, year, month);
        const std::string text = read_file(dir / name);
        std::vector<std::string_view> lines;
        EXPECT_TRUE(split_lines(text, "\n", lines)) << name;
        for (std::size_t i = 1; i < lines.size(); ++i) {
          const auto f = split_fields(lines[i]);
          listed.insert({d, to_int_or_fail(f[0]), to_int_or_fail(f[1])});
        }
      }
  return listed;
}

// The record table, each record with what gridmean should make of it.
std::vector<Expected> expected_records(const fs::path& table, const Listed& listed) {
  std::vector<std::string_view> lines;
  const std::string text = read_file(table);
  EXPECT_TRUE(split_lines(text, "\n", lines));
  std::map<std::string, std::size_t> col;
  const auto header = split_fields(lines.at(0));
  for (std::size_t k = 0; k < header.size(); ++k) col[std::string(header[k])] = k;
  const bool by_latlon = col.count("latitude") > 0;

  std::vector<Expected> records;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = split_fields(lines[i]);
    Expected e;
    e.id = to_int_or_fail(f[col.at("idnumber")]);
    e.year_in = to_int_or_fail(f[col.at("year.in")]);
    e.month_in = to_int_or_fail(f[col.at("month.in")]);
    e.year_out = to_int_or_fail(f[col.at("year.out")]);
    e.month_out = to_int_or_fail(f[col.at("month.out")]);
    e.months = months_in_period(e.year_in, e.month_in, e.year_out, e.month_out);
    if (by_latlon) {
      const float lat = std::strtof(std::string(f[col.at("latitude")]).c_str(), nullptr);
      const float lon = std::strtof(std::string(f[col.at("longitude")]).c_str(), nullptr);
      double x, y;
      project(lat, lon, x, y);
      for (int d = 0; d < 3 && e.domain < 0; ++d) {
        const double cx = x - kDomains[d].x0 + 1, cy = y - kDomains[d].y0 + 1;
        if (cx >= 1 && cx < kDomains[d].nx + 1 && cy >= 1 && cy < kDomains[d].ny + 1) {
          e.domain = d;
          e.ix = static_cast<int>(cx);
          e.iy = static_cast<int>(cy);
        }
        const auto near_edge = [](double c) { return std::abs(c - std::round(c)) < 1e-6; };
        if (near_edge(cx) || near_edge(cy)) e.uncertain = true;
      }
    } else {
      const std::string name(trim(f[col.at("which.bb")]));
      for (int d = 0; d < 3; ++d)
        if (name == kDomains[d].name) e.domain = d;
      EXPECT_GE(e.domain, 0) << "record " << e.id << ": domain " << name;
      e.ix = to_int_or_fail(f[col.at("GridX")]);
      e.iy = to_int_or_fail(f[col.at("GridY")]);
    }
    e.on_listed_cell = e.domain >= 0 && e.ix >= 1 && e.ix <= kDomains[e.domain].nx && e.iy >= 1 &&
                       e.iy <= kDomains[e.domain].ny && listed.count({e.domain, e.ix, e.iy}) > 0;
    records.push_back(e);
  }
  return records;
}

// An e12.3 field: its value and half a unit of its last printed digit.
struct Printed {
  double value = 0, half_unit = 0;
};
Printed read_e12_3(std::string_view field) {
  EXPECT_EQ(field.size(), 12u) << "'" << field << "'";
  const std::string s(trim(field));
  Printed p;
  char* end = nullptr;
  p.value = std::strtod(s.c_str(), &end);
  EXPECT_TRUE(end && *end == '\0' && s.size() >= 9 && s[s.size() - 4] == 'E') << "'" << field << "'";
  p.half_unit = 0.5e-3 * std::pow(10.0, static_cast<double>(std::strtol(s.c_str() + s.size() - 3, nullptr, 10)));
  return p;
}

// A series file: its header and, per record, the row's fields.
struct SeriesFile {
  std::string name;
  std::vector<std::vector<std::string_view>> rows;
  std::string text;
};

void check_run(const fs::path& dir, const fs::path& table, const Listed& listed, bool has_outside) {
  const std::vector<Expected> records = expected_records(table, listed);
  const RunResult r = testrun::run(dir, "", {.stdin_file = table.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.err, "");

  // Standard output: the load's lines, the summary header, the rows.
  std::vector<std::string_view> out;
  ASSERT_TRUE(split_lines(r.out, "\r\n", out));
  const auto header_at =
      std::find_if(out.begin(), out.end(), [](std::string_view l) { return l.starts_with("idnumber,"); });
  ASSERT_NE(header_at, out.end());
  ASSERT_TRUE(header_at->ends_with(" "));
  const auto names = split_fields(header_at->substr(0, header_at->size() - 1));
  ASSERT_GE(names.size(), 5u);
  const std::size_t nvalues = names.size() - 3;
  const std::vector<std::string_view> summary(header_at + 1, out.end());

  std::vector<SeriesFile> series(nvalues);
  for (std::size_t k = 0; k < nvalues; ++k) {
    SeriesFile& s = series[k];
    s.name = std::string(names[3 + k]) + ".csv";
    s.text = read_file(dir / s.name);
    std::vector<std::string_view> lines;
    ASSERT_TRUE(split_lines(s.text, "\r\n", lines)) << s.name;
    ASSERT_FALSE(lines.empty()) << s.name;
    ASSERT_TRUE(lines[0].starts_with("id,YY_in,MM_in,YY_out,MM_out,t1,t2,")) << s.name;
    ASSERT_EQ(lines.size() % 2, 1u) << s.name << ": every row is followed by a line holding one blank";
    for (std::size_t i = 1; i < lines.size(); i += 2) {
      ASSERT_EQ(lines[i + 1], " ") << s.name << " line " << i + 2;
      ASSERT_TRUE(lines[i].ends_with(" ")) << s.name << " line " << i + 1;
      s.rows.push_back(split_fields(lines[i].substr(0, lines[i].size() - 1)));
    }
    ASSERT_EQ(s.rows.size(), summary.size()) << s.name << ": one row per summary row";
  }

  // The records that must have rows, in input order; records too close to
  // a cell edge may or may not have one.
  std::vector<int> want, got;
  std::set<int> uncertain;
  std::map<int, const Expected*> by_id;
  int outside = 0, unlisted = 0, outside_period = 0;
  for (const Expected& e : records) {
    by_id[e.id] = &e;
    if (e.uncertain) {
      uncertain.insert(e.id);
      continue;
    }
    if (e.written()) want.push_back(e.id);
    outside += e.domain < 0;
    unlisted += e.domain >= 0 && !e.on_listed_cell;
    outside_period += e.on_listed_cell && e.months == 0;
  }
  EXPECT_LT(uncertain.size(), records.size() / 50 + 1) << "too many records near a cell edge";
  // The generated set holds records of every kind.
  EXPECT_GT(want.size(), 20u);
  EXPECT_GT(unlisted, 5);
  EXPECT_GT(outside_period, 5);
  if (has_outside) {
    EXPECT_GT(outside, 5);
  }

  for (std::size_t i = 0; i < summary.size(); ++i) {
    SCOPED_TRACE("summary row " + std::to_string(i + 1) + ": '" + std::string(summary[i]) + "'");
    ASSERT_TRUE(summary[i].ends_with(" "));
    const auto f = split_fields(summary[i].substr(0, summary[i].size() - 1));
    ASSERT_EQ(f.size(), 3 + nvalues);
    ASSERT_EQ(f[0].size(), 16u);
    const int id = to_int_or_fail(f[0]);
    ASSERT_EQ(by_id.count(id), 1u) << "no such record";
    const Expected& e = *by_id[id];
    if (!uncertain.count(id)) got.push_back(id);
    if (!e.uncertain) {
      EXPECT_EQ(to_int_or_fail(f[1]), e.ix);
      EXPECT_EQ(to_int_or_fail(f[2]), e.iy);
    }
    for (std::size_t k = 0; k < nvalues; ++k) {
      const auto& row = series[k].rows[i];
      SCOPED_TRACE(series[k].name);
      // The prefix: the identifier and the window as read.
      ASSERT_GE(row.size(), 5u);
      EXPECT_EQ(to_int_or_fail(row[0]), id);
      EXPECT_EQ(to_int_or_fail(row[1]), e.year_in);
      EXPECT_EQ(to_int_or_fail(row[2]), e.month_in);
      EXPECT_EQ(to_int_or_fail(row[3]), e.year_out);
      EXPECT_EQ(to_int_or_fail(row[4]), e.month_out);
      ASSERT_EQ(row.size() - 5, static_cast<std::size_t>(e.months)) << "values for the months in the period";

      // The mean of the printed values is within their rounding, and
      // that of the printed mean, of the printed mean.
      double sum = 0, rounding = 0, largest = 0;
      for (std::size_t m = 5; m < row.size(); ++m) {
        const Printed v = read_e12_3(row[m]);
        sum += v.value;
        rounding += v.half_unit;
        largest = std::max(largest, v.value);
      }
      const Printed mean = read_e12_3(f[3 + k]);
      const double n = static_cast<double>(e.months);
      EXPECT_NEAR(sum / n, mean.value, rounding / n + mean.half_unit + 1e-5 * largest) << "column " << names[3 + k];
    }
  }
  // Exactly the records with months on a listed cell have rows, in input
  // order: none for records outside every domain, on cells that no file
  // lists, or with no month in the period.
  EXPECT_EQ(got, want);
}

TEST(Consistency, SummaryAndSeriesFilesAgreeOnBothLocationPaths) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "data";
  const RunResult made = run_sample(dir,
                                    "--columns 3 --cells 0.5 --missing 0.15 --rare 0.05"
                                    " --records 400 --outside 0.25 --grid-records 300 --seed 29");
  ASSERT_EQ(made.status, 0) << made.err;
  const Listed listed = listed_cells(dir);
  // Records by latitude and longitude, some outside every domain; then by
  // grid cell, some beyond their domain's cells.
  {
    SCOPED_TRACE("records.csv");
    check_run(dir, dir / "records.csv", listed, true);
  }
  {
    SCOPED_TRACE("records_grid.csv");
    check_run(dir, dir / "records_grid.csv", listed, false);
  }
}

}  // namespace
}  // namespace sample_test
