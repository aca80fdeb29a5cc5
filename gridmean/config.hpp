// The tool's fixed configuration: the loaded period, the grid extent, the
// three domains and the projection parameters. There is no configuration file
// and no command-line option; these constants are the whole setting.
#pragma once

#include <cstdint>
#include <string_view>

namespace gridmean {

inline constexpr std::int32_t iyear_first = 2000;
inline constexpr std::int32_t iyear_last = 2002;
inline constexpr int kYears = iyear_last - iyear_first + 1;
inline constexpr int kMonths = 12;

// The years a record's window may start and end in (any month 1..12); a
// record with another date stops the run. Windows reach far outside the
// loaded period: the months outside it are skipped.
inline constexpr std::int32_t kRecordYearFirst = 1916;
inline constexpr std::int32_t kRecordYearLast = 2016;

// Cells held per domain in the store and the mask.
inline constexpr int kGridX = 140;
inline constexpr int kGridY = 110;
inline constexpr int kDomains = 3;

// Lambert conformal conic parameters, degrees: standard parallels, latitude
// of origin, central meridian.
inline constexpr float kPar1 = 30.0f;
inline constexpr float kPar2 = 60.0f;
inline constexpr float kLat0 = 37.0f;
inline constexpr float kLon0 = -120.5f;

// Two equal standard parallels, or two symmetric about the equator, define no
// cone: every projected point would be NaN and no record would ever be
// located. coord's Lambert setup turns such a pair away too (it gives NaN);
// here a change of the constants stops the build instead.
static_assert(kPar1 != kPar2 && kPar1 != -kPar2, "the standard parallels must differ and not be symmetric");
static_assert(kPar1 > -90.0f && kPar1 < 90.0f && kPar2 > -90.0f && kPar2 < 90.0f,
              "a standard parallel must lie strictly between the poles");
static_assert(kLat0 >= -90.0f && kLat0 <= 90.0f && kLon0 >= -180.0f && kLon0 <= 180.0f,
              "the origin must be a point of the globe");

inline constexpr int kMonthlyUnit = 10;  // the monthly file being read
inline constexpr int iunit_base = 20;    // series file of value column k: 20 + k

inline constexpr float kValueFloor = 1.0e-30f;

struct Domain {
  std::string_view name;  // as in the monthly file names and which.bb
  float x0;               // grid origin, km in the Lambert plane
  float y0;
  std::int32_t nx;  // valid cell indices 1..nx, 1..ny
  std::int32_t ny;
};

// Indexed 1..3 (entry 0 unused); the order in which points are tried.
struct DomainTable {
  Domain d[kDomains + 1];
  constexpr const Domain& operator[](int index) const { return d[index]; }
};

inline constexpr DomainTable kDomainTable = {{
    {"", 0.0f, 0.0f, 0, 0},
    {"SFBA", -189.0f, 25.0f, 100, 108},
    {"SAC", -113.0f, 145.0f, 80, 64},
    {"LA", 167.0f, -371.0f, 136, 88},
}};

}  // namespace gridmean
