// Verdicts: what gridmean does with one record line, as the explainer names
// it. The cell location's result is taken as it is, except that a located
// record whose window visits no month of the loaded period is told apart as
// reversed (its end lies before its start as read) or outside the period:
// gridmean writes nothing for either.
#pragma once

#include <cstdint>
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
inline constexpr int kVerdicts = 10;

// The name written in the outcome column.
std::string_view verdict_name(Verdict v);

// True where gridmean stops or ends with a read failure on the line.
bool stops_gridmean(Verdict v);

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
  bool has_months = false;  // the window was read and its dates are valid
  std::int32_t months = 0;  // months of the window inside the loaded period
};

// Explains the line whose location gave `r`; `t` holds the read targets as
// that location left them.
Explanation explain_record(const gridmean::LocateResult& r, const gridmean::RecordTargets& t);

}  // namespace explain
