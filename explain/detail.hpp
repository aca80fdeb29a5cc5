// The detail of a verdict: for a line that gridmean stops at or skips for
// its content, which column and what text, in words, e.g.
//   month.in: 'Nov' is not a whole number
//   12 fields, the header has 8
//   year.in: 1915 is outside 1916..2016
//   which.bb: 'sfba' is not SFBA, SAC or LA
//   GridX: 137 is outside 1..136 of LA
// Empty for the other verdicts. Text quoted from the line is at most one
// field (32 characters); a character below a blank shows as '?'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "explain/verdict.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/record_columns.hpp"
#include "text/fields.hpp"

namespace explain {

class Detail {
 public:
  // `names` are the record header's fields, 1..count as split.
  Detail(const text::FieldList& header, int count, const gridmean::RecordColumns& cols);

  // Writes into `out` (cleared first; its memory is reused) the detail of
  // the line split into `fields` (`count` fields) whose location gave `r`
  // and `e`; `t` holds the read targets as the location left them.
  void describe(const gridmean::LocateResult& r, const Explanation& e, const text::FieldList& fields, int count,
                const gridmean::RecordTargets& t, std::string& out) const;

 private:
  std::vector<std::string> names_;
  gridmean::RecordColumns cols_;
};

}  // namespace explain
