// End-to-end runs of the load: progress lines, header checks and stops.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace {

using e2e::crlf;
using e2e::run;
using e2e::Workdir;

TEST(Load, CleanRunWithHeaderOnlyRecordTable) {
  Workdir w;
  e2e::write_monthly_files(w, "GridX,GridY,pm25", nullptr);
  auto r = run(w, "idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, e2e::load_lines(3) + crlf({"idnumber,GridX,GridY,pm25 "}));
}

}  // namespace
