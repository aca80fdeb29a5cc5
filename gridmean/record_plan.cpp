/*
 * Turns the header's columns into one ordered array of reads, which location() and window() hand
 * out as two adjoining slices.
 */
#include "gridmean/record_plan.hpp"

namespace gridmean {

RecordReadPlan::RecordReadPlan(const RecordColumns& cols) : cols_(cols) {
  std::size_t n = 0;
  const auto add = [&](int column, ReadKind kind, ReadTarget target) { reads_[n++] = {column, kind, target}; };
  if (cols.by_latlon()) {
    add(cols.icol_lat, ReadKind::real, ReadTarget::latitude);
    add(cols.icol_lon, ReadKind::real, ReadTarget::longitude);
  } else {
    add(cols.icol_x, ReadKind::integer, ReadTarget::ix);
    add(cols.icol_y, ReadKind::integer, ReadTarget::iy);
    add(cols.icol_bb, ReadKind::word, ReadTarget::bounding_box);
  }
  // Must be taken before the window's reads are added: n is 2 for latitude and longitude or 3 for
  // a cell, and window() starts at that index.
  location_reads_ = n;
  add(cols.icol_year_in, ReadKind::integer, ReadTarget::year_in);
  add(cols.icol_year_out, ReadKind::integer, ReadTarget::year_out);
  add(cols.icol_month_in, ReadKind::integer, ReadTarget::month_in);
  add(cols.icol_month_out, ReadKind::integer, ReadTarget::month_out);
  add(cols.icol_id, ReadKind::integer, ReadTarget::idnumber);
}

}  // namespace gridmean
