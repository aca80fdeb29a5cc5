// The record header, read and checked as gridmean checks it. Where gridmean
// would stop at it, the explainer does not stop with gridmean's bare stop
// code: it tells what it found and why the needed columns are not there, so
// that a user can mend the table alone:
// - the header fields as found (split at commas, as gridmean splits them);
// - the needed names that no field holds;
// - a header that splits into the needed names at semicolons or tabs;
// - a field within a small edit distance of a missing name (case aside),
//   or a usual short form of it (lat, lon, id);
// - date columns (named like dates, or holding values such as 2000-03-15 or
//   03/15/2000) where the window's four columns are missing, with the
//   conversion in R and pandas.
#pragma once

#include <string>
#include <string_view>

#include "gridmean/record_columns.hpp"

namespace explain {

// The diagnosis of a header that fails `check`: lines ended by LF, each
// beginning with "gridmean-explain: ". `first_record` is the line after the
// header (empty where there is none); its values tell date columns.
std::string diagnose_header(std::string_view header, std::string_view first_record, gridmean::ColumnsCheck check,
                            const gridmean::RecordColumns& cols);

// The conversion of two date columns into the window's four columns, one
// line of R and one of pandas, as the README shows it.
std::string r_date_conversion(std::string_view start, std::string_view end);
std::string pandas_date_conversion(std::string_view start, std::string_view end);

}  // namespace explain
