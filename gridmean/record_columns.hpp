// Record columns: finds in the header line of the record table which column
// holds which item, by name fragments tested in a fixed order (the first
// fragment found in a name decides, the last column matching a fragment
// counts). A table must offer latitude and longitude or GridX, GridY and
// which.bb, all four window columns and the identifier.
#pragma once

#include "gridmean/stop_codes.hpp"
#include "text/fields.hpp"

namespace gridmean {

struct RecordColumns {
  int nfield_rec = 0;
  int icol_x = 0;
  int icol_y = 0;
  int icol_year_in = 0;
  int icol_year_out = 0;
  int icol_month_in = 0;
  int icol_month_out = 0;
  int icol_id = 0;
  int icol_bb = 0;
  int icol_lat = 0;
  int icol_lon = 0;

  // Records are located by latitude and longitude when both columns exist.
  bool by_latlon() const { return icol_lat != 0 && icol_lon != 0; }
};

enum class ColumnsCheck { ok, no_location, no_window, no_idnumber };

// Fills the column numbers from a split header line and tells which test, if
// any, fails first. Only the names of the first 100 columns are examined.
ColumnsCheck find_columns(const text::FieldList& fields, int count, RecordColumns& cols);

// Writes the diagnostic lines of a failed test and stops the run.
[[noreturn]] void stop_for_columns(ColumnsCheck failure, const RecordColumns& cols);

// The stop code of a failed check.
const StopCode& stop_code(ColumnsCheck failure);

// Reads the header line from standard input and returns its columns, or stops.
RecordColumns identify_record_columns();

}  // namespace gridmean
