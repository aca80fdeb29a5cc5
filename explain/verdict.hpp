// Verdicts: what gridmean does with one record line, as the explainer names
// it. The cell location's result is taken as it is, except that a located
// record whose window visits no month of the loaded period is told apart as
// reversed (its end lies before its start as read) or outside the period:
// gridmean writes nothing for either.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "gridmean/cell_location.hpp"

namespace explain {

enum class Verdict {
  located,
  outside_domains,
  outside_cells,
  no_data_cell,
  window_outside_period,
  window_reversed,
  corrupt_line,
  bad_dates,
  bad_domain,
  unreadable_field,
};

// Every verdict once, in the enumeration's order: the name written in the
// outcome column, the colour of its marks on the map and in the report,
// whether gridmean stops (or ends with a read failure) on such a line, and
// what gridmean does with it, in words. The
// count of verdicts, the summary, the legends and the colours all come
// from here.
struct VerdictKind {
  Verdict verdict;
  std::string_view name;
  std::string_view colour;  // #rrggbb
  bool stops;
  std::string_view meaning;  // what gridmean does with such a line
};

inline constexpr VerdictKind kVerdictKinds[] = {
    {Verdict::located, "located", "#1a9641", false, "rows written"},
    {Verdict::outside_domains, "outside_domains", "#e41a1c", false, "skipped: the point lies in no domain"},
    {Verdict::outside_cells, "outside_cells", "#ff7f00", false, "skipped: GridX or GridY outside the domain's cells"},
    {Verdict::no_data_cell, "no_data_cell", "#984ea3", false, "skipped: no monthly file holds the cell"},
    {Verdict::window_outside_period, "window_outside_period", "#377eb8", false,
     "nothing written: the window visits no month of 2000-01 .. 2002-12"},
    {Verdict::window_reversed, "window_reversed", "#17becf", false,
     "nothing written: the window ends before it starts"},
    {Verdict::corrupt_line, "corrupt_line", "#000000", true, "gridmean stops: wrong number of fields"},
    {Verdict::bad_dates, "bad_dates", "#f781bf", true,
     "gridmean stops: a year outside 1916..2016 or a month outside 1..12"},
    {Verdict::bad_domain, "bad_domain", "#a65628", true, "gridmean stops: which.bb is not SFBA, SAC or LA"},
    {Verdict::unreadable_field, "unreadable_field", "#555555", true,
     "gridmean ends with a read failure: a blank or malformed field"},
};
inline constexpr int kVerdicts = static_cast<int>(std::size(kVerdictKinds));

constexpr bool verdict_kinds_in_order() {
  for (int k = 0; k < kVerdicts; ++k) {
    if (static_cast<int>(kVerdictKinds[k].verdict) != k) return false;
  }
  return static_cast<int>(Verdict::unreadable_field) == kVerdicts - 1;
}
static_assert(verdict_kinds_in_order(), "one entry per verdict, in the enumeration's order");

constexpr const VerdictKind& kind_of(Verdict v) { return kVerdictKinds[static_cast<int>(v)]; }

// The name written in the outcome column.
constexpr std::string_view verdict_name(Verdict v) { return kind_of(v).name; }

// True where gridmean stops or ends with a read failure on the line.
constexpr bool stops_gridmean(Verdict v) { return kind_of(v).stops; }

// One line of the explanation; a `has_` flag that is false leaves its
// columns empty.
struct Explanation {
  Verdict verdict = Verdict::located;
  bool has_idnumber = false;  // the identifier was read on this line
  std::int32_t idnumber = 0;
  bool has_cell = false;  // a cell of a domain was found: domain, ix, iy
  std::int32_t domain = 0;
  std::int32_t ix = 0;
  std::int32_t iy = 0;
  bool projected = false;  // given by latitude and longitude, and both were read
  double x_km = 0.0;
  double y_km = 0.0;
  bool has_months = false;        // the window was read and its dates are valid
  std::int32_t months = 0;        // months of the window inside the loaded period
  std::int32_t months_asked = 0;  // the window's length as read; 0 where it ends before it starts
  // Of `months`, those whose cell no monthly file lists (counted as 0.0 in
  // the means); where the window is known and the record has a cell.
  bool has_without_data = false;
  std::int32_t months_without_data = 0;
};

// Explains the line whose location gave `r`; `t` holds the read targets as
// that location left them, `store` the loaded monthly files.
Explanation explain_record(const gridmean::LocateResult& r, const gridmean::RecordTargets& t,
                           const gridmean::MonthlyGridStore& store);

}  // namespace explain
