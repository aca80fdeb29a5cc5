// The monthly file names: made for every domain and month of the period as
// written out here, matched back, and odd names turned away.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "gridmean/config.hpp"
#include "gridmean/monthly_name.hpp"

namespace {

// Builds the name of each monthly file, compares it with one put together by snprintf, and feeds
// it to the matcher, which must give back the same year, month and domain. The second test starts
// from plain strings instead and states for each whether it matches and, if so, whether it lies in
// the period. The two tests share no state.
TEST(MonthlyName, EveryFileOfThePeriodRoundTrips) {
  std::set<std::string> names;
  for (int year = 2000; year <= 2002; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int domain = 1; domain <= 3; ++domain) {
        const gridmean::MonthlyName name(year, month, domain);
        const char* d = domain == 1 ? "SFBA" : domain == 2 ? "SAC" : "LA";
        char expected[64];
        (void)std::snprintf(expected, sizeof expected, "PM_Jorv_%s1KM.%04d%02d.csv", d, year, month);
        EXPECT_EQ(name.view(), expected);
        // Building a std::string stops at the first null, so this fails unless the characters end
        // right after ".csv".
        EXPECT_EQ(std::string(name.c_str()), expected);
        const auto m = gridmean::match_monthly_name(name.view());
        ASSERT_TRUE(m.has_value()) << expected;
        EXPECT_EQ(m->year, year);
        EXPECT_EQ(m->month, month);
        EXPECT_EQ(m->domain, domain);
        EXPECT_TRUE(m->in_period());
        names.insert(expected);
      }
    }
  }
  // 3 years x 12 months x 3 domains make 108. The set drops duplicates, so two files sharing a
  // name would lower the count.
  EXPECT_EQ(names.size(), 108u);
}

TEST(MonthlyName, OddNamesAreTurnedAway) {
  struct Case {
    const char* name;
    bool matches;
    bool in_period;
  };
  const Case cases[] = {
      {"PM_Jorv_LA1KM.199912.csv", true, false},  // another year: the caller decides
      {"PM_Jorv_SAC1KM.200300.csv", false, false},
      {"PM_Jorv_SAC1KM.200113.csv", false, false},
      {"PM_Jorv_sfba1KM.200101.csv", false, false},
      {"PM_Jorv_XX1KM.200101.csv", false, false},
      {"PM_Jorv_SFBA1KM.20011.csv", false, false},
      {"PM_Jorv_SFBA1KM.2001011.csv", false, false},
      {"PM_Jorv_SFBA1KM.2001a1.csv", false, false},
      {"PM_Jorv_SFBA1KM.200101.CSV", false, false},
      {"PM_Jorv_SFBA1KM.200101.csv.bak", false, false},
      {"PM_Jorv_SFBA.200101.csv", false, false},
      {"PM_Jorv_1KM.200101.csv", false, false},
      {"PM_Jorv_.csv", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    const auto m = gridmean::match_monthly_name(c.name);
    EXPECT_EQ(m.has_value(), c.matches) << c.name;
    // Without a match there is no value to ask, so in_period in those rows is never read.
    if (m) {
      EXPECT_EQ(m->in_period(), c.in_period) << c.name;
    }
  }
}

}  // namespace
