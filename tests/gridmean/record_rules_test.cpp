// The record rules as functions: column identification, candidate cell
// indices, window clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gridmean/cell_location.hpp"
#include "gridmean/record_columns.hpp"
#include "gridmean/window_mean.hpp"

namespace {

using gridmean::ColumnsCheck;
using gridmean::RecordColumns;

// Checks three rules one by one, without a store or files: which header column serves which
// purpose, which cell index a coordinate gives, and how many months of a record's window fall in
// the period. The helper here splits a header as a line of up to 2056 characters and hands the
// fields to find_columns, returning its verdict and filling the caller's columns. The index and
// window tests call their functions directly with numbers worked out by hand.
ColumnsCheck columns_of(const std::string& header, RecordColumns& cols) {
  text::FieldList fields;
  text::DelimiterNumbers numbers;
  int count = 0;
  text::parse(text::Text(header.data(), header.size(), 2056), ",", count, numbers, fields);
  return gridmean::find_columns(fields, count, cols);
}

// One RecordColumns serves all the headers, so each call must also clear what the previous header
// left.
TEST(RecordColumns, Identification) {
  RecordColumns c;
  ASSERT_EQ(columns_of("idnumber,latitude,longitude,year.in,month.in,year.out,month.out", c), ColumnsCheck::ok);
  EXPECT_EQ(c.nfield_rec, 7);
  EXPECT_EQ(c.icol_id, 1);
  EXPECT_EQ(c.icol_lat, 2);
  EXPECT_EQ(c.icol_lon, 3);
  EXPECT_EQ(c.icol_year_in, 4);
  EXPECT_EQ(c.icol_month_in, 5);
  EXPECT_EQ(c.icol_year_out, 6);
  EXPECT_EQ(c.icol_month_out, 7);
  EXPECT_TRUE(c.by_latlon());

  // Fragments, earlier tests first, the last matching column counting.
  ASSERT_EQ(columns_of(" GridX_1km , my_GridY,GridY.year.in,start.year.in,year.out,month.in,month.out,"
                       "idnumber,idnumber,which.bb.name,latitude",
                       c),
            ColumnsCheck::ok);
  EXPECT_EQ(c.icol_x, 1);
  // Columns 2 and 3 both contain GridY and the last counts. Column 3 also contains year.in, but
  // the GridY test comes first and claims it.
  EXPECT_EQ(c.icol_y, 3);
  EXPECT_EQ(c.icol_year_in, 4);
  EXPECT_EQ(c.icol_id, 9);
  EXPECT_EQ(c.icol_bb, 10);
  EXPECT_FALSE(c.by_latlon());  // latitude without longitude: the grid path

  // Case matters; a name is cut to 32 characters before the tests.
  EXPECT_EQ(columns_of("gridx,gridy,which.bb,year.in,month.in,year.out,month.out,idnumber", c),
            ColumnsCheck::no_location);
  // 30 x's leave room for only "la" within 32 characters, so latitude is not found and longitude
  // alone gives no location.
  EXPECT_EQ(columns_of(std::string(30, 'x') + "latitude,longitude,year.in,month.in,year.out,month.out,idnumber", c),
            ColumnsCheck::no_location);
  EXPECT_EQ(c.icol_lat, 0);
  EXPECT_EQ(columns_of("", c), ColumnsCheck::no_location);
  EXPECT_EQ(c.nfield_rec, 0);
  // Only the first failing test reports.
  EXPECT_EQ(columns_of("idnumber,latitude", c), ColumnsCheck::no_location);
  // year.out and idnumber are both missing here; the window is tested first, so no_window is
  // reported.
  EXPECT_EQ(columns_of("latitude,longitude,year.in,month.in,month.out", c), ColumnsCheck::no_window);
  EXPECT_EQ(columns_of("latitude,longitude,year.in,month.in,year.out,month.out", c), ColumnsCheck::no_idnumber);
}

// The header fills columns 1 to 100, which puts latitude at 101 and longitude at 102: too late to
// be found, yet still counted in nfield_rec.
TEST(RecordColumns, OnlyTheFirstHundredColumnsAreExamined) {
  std::string header = "idnumber,year.in,month.in,year.out,month.out";
  for (int i = 6; i <= 100; ++i) header += ",c" + std::to_string(i);
  RecordColumns c;
  EXPECT_EQ(columns_of(header + ",latitude,longitude", c), ColumnsCheck::no_location);
  EXPECT_EQ(c.nfield_rec, 102);
}

TEST(CandidateIndex, EdgesAndValuesThatAreNoIndex) {
  // -7 is a marker: it must survive the calls that return false, which shows that they leave the
  // index alone.
  std::int32_t i = -7;
  // x = x0 km is the lower edge of cell 1; x0 + 100 km is the first cell past 100.
  ASSERT_TRUE(gridmean::candidate_index(-189000.0, -189.0f, i));
  EXPECT_EQ(i, 1);
  ASSERT_TRUE(gridmean::candidate_index(-89000.0, -189.0f, i));
  EXPECT_EQ(i, 101);
  ASSERT_TRUE(gridmean::candidate_index(-189000.0000001, -189.0f, i));
  EXPECT_EQ(i, 0);  // truncated toward zero, and so rejected by the range test
  // -190.5 + 189 + 1 = -0.5, which truncates to 0; rounding down would give -1.
  ASSERT_TRUE(gridmean::candidate_index(-190500.0, -189.0f, i));
  EXPECT_EQ(i, 0);
  i = -7;
  EXPECT_FALSE(gridmean::candidate_index(std::numeric_limits<double>::quiet_NaN(), -189.0f, i));
  EXPECT_FALSE(gridmean::candidate_index(std::numeric_limits<double>::infinity(), 0.0f, i));
  // 3e12 m is 3e9 km, beyond the largest 32-bit index, 2147483647.
  EXPECT_FALSE(gridmean::candidate_index(3e12, 0.0f, i));
  EXPECT_FALSE(gridmean::candidate_index(-3e12, 0.0f, i));
  EXPECT_EQ(i, -7);
}

// The extended value is truncated exactly, also where the nearest double is
// already the next integer: 1 - 2^-55 and -1 + 2^-56 (about) must give 0.
TEST(CandidateIndex, ValuesWithinHalfADoubleStepOfAnInteger) {
  const float f = 0.1f;
  const double below = std::nextafter(1000.0 * static_cast<double>(f), 0.0);
  const float g = 2.1f;
  const double above = std::nextafter(1000.0 * (static_cast<double>(g) - 2.0), 1e9);
  struct Case {
    double metres;
    float origin;
  } cases[] = {{below, f}, {above, g}, {-below, -f}, {1000.0 * f, f}, {-189000.0000001, -189.0f}};
  for (const Case& c : cases) {
    // The reference index relies on long double holding more digits than double; the fixed values
    // after the loop do not depend on it.
    const long double exact = static_cast<long double>(c.metres) / 1000.0L - c.origin + 1.0L;
    std::int32_t i = -7;
    ASSERT_TRUE(gridmean::candidate_index(c.metres, c.origin, i));
    EXPECT_EQ(i, static_cast<std::int32_t>(exact)) << c.metres << " " << c.origin;
  }
  std::int32_t i = -7;
  ASSERT_TRUE(gridmean::candidate_index(below, f, i));
  EXPECT_EQ(i, 0);
  ASSERT_TRUE(gridmean::candidate_index(above, g, i));
  EXPECT_EQ(i, 0);
  // 2147483646.9999999998 + 1 still truncates to the largest 32-bit value; the negative case below
  // does the same at the lowest.
  ASSERT_TRUE(gridmean::candidate_index(2147483646999.9998, 0.0f, i));
  EXPECT_EQ(i, 2147483647);
  ASSERT_TRUE(gridmean::candidate_index(-2147483649999.9998, 0.0f, i));
  EXPECT_EQ(i, -2147483647 - 1);
}

// Both end months count: 2001-05 to 2010-01 is cut at 2002-12, giving 8 + 12 = 20 months. A start
// before 2000-01 is moved up to it, but a later one stays even when nothing is left, as with
// 2003-01 and 0 months.
TEST(ClipWindow, Table) {
  struct Case {
    int yin, min, yout, mout;
    int months, year, month;
  } cases[] = {
      {1995, 3, 2000, 2, 2, 2000, 1},   {1999, 12, 2000, 1, 1, 2000, 1},  {2001, 5, 2010, 1, 20, 2001, 5},
      {2000, 1, 2002, 12, 36, 2000, 1}, {1916, 1, 2016, 12, 36, 2000, 1}, {1990, 1, 1999, 12, 0, 2000, 1},
      {2003, 1, 2005, 12, 0, 2003, 1},  {2001, 6, 2001, 3, 0, 2001, 6},   {2000, 7, 2000, 7, 1, 2000, 7},
      {1999, 7, 2000, 2, 2, 2000, 1},   {2002, 12, 2016, 1, 1, 2002, 12},
  };
  for (const Case& c : cases) {
    gridmean::RecordWindow w;
    w.iyear_in = c.yin;
    w.imonth_in = c.min;
    w.iyear_out = c.yout;
    w.imonth_out = c.mout;
    const gridmean::WindowSpan s = gridmean::clip_window(w);
    EXPECT_EQ(s.months, c.months) << c.yin << "-" << c.min << " .. " << c.yout << "-" << c.mout;
    EXPECT_EQ(s.year, c.year);
    EXPECT_EQ(s.month, c.month);
  }
}

}  // namespace
