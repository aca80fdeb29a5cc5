// Plain record lines: which lines the one-pass reader takes, and that those
// locate exactly as the split line does, targets included.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "gridmean/cell_location.hpp"
#include "gridmean/config.hpp"
#include "gridmean/plain_record.hpp"
#include "gridmean/record_columns.hpp"
#include "text/line_input.hpp"

namespace {

using gridmean::Outcome;

// Sends record lines through two readers and demands the same result from both. A header is split
// and turned into column numbers, from which a read plan and then a plain layout are made. Each
// line is split and located the general way, and if the one-pass reader takes it, it is located
// again from the values read in that pass. Both ways look up the same store and start from equal
// targets, which carry over from line to line, so the order of a table's lines matters.
text::Text as_line(const std::string& s) { return text::Text(s.data(), s.size(), text::kLineLength); }

// A bad header is recorded as a failure but does not stop the caller, since the function has to
// return a value; the columns are then whatever find_columns left.
gridmean::RecordColumns columns_of(const std::string& header) {
  text::FieldList fields;
  text::DelimiterNumbers numbers;
  int count = 0;
  text::parse(as_line(header), ",", count, numbers, fields);
  gridmean::RecordColumns cols;
  EXPECT_EQ(gridmean::find_columns(fields, count, cols), gridmean::ColumnsCheck::ok) << header;
  return cols;
}

// Every cell of every domain holds data.
const gridmean::MonthlyGridStore& store() {
  // Filled on the first call and shared by both tests; exists() keeps later calls from creating it
  // again. With each mask set to 1, no line can fail for want of data in its cell.
  static gridmean::MonthlyGridStore s;
  if (!s.exists()) {
    s.create(1);
    for (int d = 1; d <= gridmean::kDomains; ++d)
      for (int y = 1; y <= gridmean::kDomainTable[d].ny; ++y)
        for (int x = 1; x <= gridmean::kDomainTable[d].nx; ++x) s.mask(x, y, d) = 1;
  }
  return s;
}

// A line with plain false is not necessarily a bad one: several such lines are still located by
// the general path.
struct Line {
  std::string text;
  bool plain;       // the one-pass reader takes it
  Outcome outcome;  // what locating it gives, either way
};

// Runs the lines in order through the general path, and each plain one also
// through the plain path from the same targets: results and targets agree.
void check_table(const std::string& header, const std::vector<Line>& lines) {
  const gridmean::RecordColumns cols = columns_of(header);
  const gridmean::RecordReadPlan plan(cols);
  const gridmean::PlainRecordLayout layout(plan);
  ASSERT_TRUE(layout.usable()) << header;
  // Declared outside the loop on purpose: what a line does not set keeps the value of the lines
  // before it.
  gridmean::RecordTargets targets;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    // Copied before the general path changes targets, so that the plain path below starts from the
    // same state.
    const gridmean::RecordTargets before = targets;
    text::FieldList fields;
    text::DelimiterNumbers numbers;
    int count = 0;
    text::parse(as_line(l.text), ",", count, numbers, fields);
    const gridmean::LocateResult general = gridmean::locate_record(fields, count, plan, store(), targets);
    EXPECT_EQ(general.outcome, l.outcome);

    gridmean::PlainRecordValues values;
    // ASSERT, because values may be used only if the reader took the line; a wrong answer ends the
    // table here.
    ASSERT_EQ(gridmean::read_plain_record(as_line(l.text), layout, values), l.plain);
    if (!l.plain) continue;
    // The plain path works on its own copy, so the next line goes on from the general path's
    // targets, whichever path this one took.
    gridmean::RecordTargets t = before;
    const gridmean::LocateResult p = gridmean::locate_plain_record(values, plan, store(), t);
    EXPECT_EQ(p.outcome, general.outcome);
    EXPECT_EQ(p.window_read, general.window_read);
    // Comparing bits is stricter than ==: 0.0 and -0.0 differ, while a NaN equals the same NaN.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.x_km), std::bit_cast<std::uint64_t>(general.x_km));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t.latitude), std::bit_cast<std::uint32_t>(targets.latitude));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t.longitude), std::bit_cast<std::uint32_t>(targets.longitude));
    EXPECT_EQ(t.cell.domain, targets.cell.domain);
    EXPECT_EQ(t.cell.ix, targets.cell.ix);
    EXPECT_EQ(t.cell.iy, targets.cell.iy);
    EXPECT_EQ(t.cell.bounding_box, targets.cell.bounding_box);
    EXPECT_EQ(t.window.idnumber, targets.window.idnumber);
    EXPECT_EQ(t.window.iyear_in, targets.window.iyear_in);
    EXPECT_EQ(t.window.imonth_out, targets.window.imonth_out);
  }
}

TEST(PlainRecord, PointsLocateAsTheSplitLine) {
  check_table("idnumber,latitude,longitude,year.in,month.in,year.out,month.out,note",
              {
                  {"1,37.7749,-122.4194,2001,5,2002,6,x", true, Outcome::located},
                  // Outside the domains the window is not read: an earlier record's stays.
                  {"2,40.0,-100.0,1999,1,1999,2,y", true, Outcome::outside_domains},
                  {"3,37.7749,-122.4194,/,5,2002,6,z", false, Outcome::located},
                  {"4,37.7749,-122.4194,1900,5,2002,6,w", true, Outcome::bad_dates},
                  // A column the record does not read may hold anything but a comma.
                  {"5,34.05,-118.25,2001,5,2002,6, a b;c/'d", true, Outcome::located},
                  {"6,34.05,-118.25,2001,5,2002,6,", false, Outcome::located},
                  {"7,34.05,-118.25,2001,5,2002,6", false, Outcome::corrupt_line},
                  {"8,34.05,-118.25,2001,5,2002,6,x,y", false, Outcome::corrupt_line},
                  {" 9,34.05,-118.25,2001,5,2002,6,x", false, Outcome::located},
                  {"10,34.05 ,-118.25,2001,5,2002,6,x", false, Outcome::located},
                  {"11,34.05,-118.25,2001,5,2002,6.5,x", false, Outcome::unreadable_field},
                  {"12,3.405d1,-118.25,2001,5,2002,6,x", false, Outcome::located},
              });
}

// Taking a line and accepting its record are separate matters: x = 500 is read in one pass and
// turned away only when located, while the quoted 'LA' is left to the general path, which locates
// it.
TEST(PlainRecord, CellsLocateAsTheSplitLine) {
  check_table("idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out",
              {
                  {"1,10,20,SFBA,2001,5,2002,6", true, Outcome::located},
                  {"2,10,20,sfba,2001,5,2002,6", true, Outcome::bad_domain},
                  {"3,10,20,SFBAXXXXXXXX,2001,5,2002,6", true, Outcome::bad_domain},  // the first 8 characters
                  {"4,10,20,'LA',2001,5,2002,6", false, Outcome::located},
                  {"5,500,20,LA,2001,5,2002,6", true, Outcome::outside_cells},
                  {"6,10,20,L A,2001,5,2002,6", false, Outcome::bad_domain},
                  {"7,10,20,1LA,2001,5,2002,6", false, Outcome::bad_domain},
              });
}

}  // namespace
