// The report's page: one self-contained HTML file to read and to share (no
// script, no style or picture from elsewhere, no network; its plots are
// inline SVG). It holds the run's overview (records, and each outcome with
// its count and share), the map, and what the report's model gathered
// (report.hpp): the outcomes by domain and by year, the window means, the
// months inside the period and the first lines of each outcome.
#pragma once

#include <string>
#include <string_view>

#include "explain/report.hpp"
#include "explain/tally.hpp"

namespace explain {

// The page of a run; `map_svg` is the map drawn for inclusion in it,
// `made_box` the part that says how the run was made, at the page's end.
std::string render_report(const Report& report, const Tally& tally, std::string_view map_svg,
                          std::string_view made_box);

// The page of a run whose record header gridmean stops at: the header's
// diagnosis (lines as written on standard error).
std::string render_header_failure(std::string_view diagnosis);

}  // namespace explain
