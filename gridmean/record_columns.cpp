/*
 * Turns the header line of the record table into column numbers, or ends the run when a needed
 * column is missing. identify_record_columns reads and splits the line, find_columns matches the
 * names and returns the first group that is incomplete, and stop_for_columns prints the numbers
 * found before it stops. Columns count from 1, so a 0 in RecordColumns means not found, and the
 * checks rely on that.
 */
#include "gridmean/record_columns.hpp"

#include <string_view>

#include "text/diagnostic.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace gridmean {

// Resets cols first, so nothing of an earlier header survives; nfield_rec keeps the full count
// even when fewer names are examined.
ColumnsCheck find_columns(const text::FieldList& fields, int count, RecordColumns& cols) {
  cols = RecordColumns{};
  cols.nfield_rec = count;
  struct Test {
    std::string_view fragment;
    int RecordColumns::*column;
  };
  static constexpr Test kTests[] = {
      {"GridX", &RecordColumns::icol_x},           {"GridY", &RecordColumns::icol_y},
      {"year.in", &RecordColumns::icol_year_in},   {"year.out", &RecordColumns::icol_year_out},
      {"month.in", &RecordColumns::icol_month_in}, {"month.out", &RecordColumns::icol_month_out},
      {"idnumber", &RecordColumns::icol_id},       {"which.bb", &RecordColumns::icol_bb},
      {"latitude", &RecordColumns::icol_lat},      {"longitude", &RecordColumns::icol_lon},
  };
  const int examined = count < text::kMaxFields ? count : text::kMaxFields;
  for (int k = 1; k <= examined; ++k) {
    const std::string_view name = fields.trimmed(k);
    // The break lets a name fill at most one column: "year.in.month.in" as field 4 sets
    // icol_year_in to 4 and leaves icol_month_in as it was.
    for (const Test& t : kTests) {
      if (name.find(t.fragment) != std::string_view::npos) {
        cols.*t.column = k;
        break;
      }
    }
  }
  // A header with latitude but no longitude still passes if GridX, GridY and which.bb are all
  // found.
  if (!cols.by_latlon() && !(cols.icol_x && cols.icol_y && cols.icol_bb)) return ColumnsCheck::no_location;
  if (!(cols.icol_year_in && cols.icol_year_out && cols.icol_month_in && cols.icol_month_out)) {
    return ColumnsCheck::no_window;
  }
  if (!cols.icol_id) return ColumnsCheck::no_idnumber;
  return ColumnsCheck::ok;
}

// A missing idnumber shares its code with a record line of the wrong field count; ok has no code
// of its own and gives that one too.
const StopCode& stop_code(ColumnsCheck failure) {
  switch (failure) {
    case ColumnsCheck::no_location: return kStopNoLocation;
    case ColumnsCheck::no_window: return kStopNoWindow;
    case ColumnsCheck::no_idnumber:
    case ColumnsCheck::ok: break;
  }
  return kStopRecordLine;
}

void stop_for_columns(ColumnsCheck failure, const RecordColumns& cols) {
  using text::diagnostic_line;
  // The first two cases need no break because text::stop ends the run; no_idnumber leaves the
  // switch for the lines after it.
  switch (failure) {
    case ColumnsCheck::no_location:
      diagnostic_line({"could not find latitude or longitude column"});
      diagnostic_line({"checked for GridX and GridY instead"});
      diagnostic_line({"could not identify GridX or GridY or bb header"});
      diagnostic_line({"icol_x:", cols.icol_x});
      diagnostic_line({"icol_y:", cols.icol_y});
      diagnostic_line({"icol_bb:", cols.icol_bb});
      text::stop(stop_code(failure).code);
    case ColumnsCheck::no_window:
      diagnostic_line({"could not identify start or stop time"});
      diagnostic_line({"icol_year_in:", cols.icol_year_in});
      diagnostic_line({"icol_year_out:", cols.icol_year_out});
      diagnostic_line({"icol_month_in:", cols.icol_month_in});
      diagnostic_line({"icol_month_out:", cols.icol_month_out});
      text::stop(stop_code(failure).code);
    case ColumnsCheck::no_idnumber:
    case ColumnsCheck::ok: break;
  }
  diagnostic_line({"could not identify idnumber"});
  diagnostic_line({"icol_id:", cols.icol_id});
  text::stop(stop_code(failure).code);
}

RecordColumns identify_record_columns() {
  static text::FieldList fields;
  text::DelimiterNumbers delimiters;
  int count = 0;
  text::parse(text::read_line_required(text::kStdin), ",", count, delimiters, fields);
  RecordColumns cols;
  const ColumnsCheck check = find_columns(fields, count, cols);
  if (check != ColumnsCheck::ok) stop_for_columns(check, cols);
  return cols;
}

}  // namespace gridmean
