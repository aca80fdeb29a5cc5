// Cell location: turns one split record line into its 1-km cell and window,
// or tells why the record is skipped or the run must stop.
//
// A record is placed by latitude and longitude (projected with the Lambert
// conformal conic projection of the grids and tried against SFBA, SAC and LA
// in that order) or by its GridX, GridY and which.bb columns. The checks run
// in a fixed order, all before any output: field count, location reads (and,
// for a point, the domains), window and identifier reads, dates, domain name,
// cell ranges, presence of the cell in the monthly files.
//
// The read targets live as long as the record loop: a field that gives no
// value (a slash) leaves the value of an earlier record; before any record
// gave one, a target holds 0.
#pragma once

#include <cstdint>
#include <source_location>

#include "gridmean/plain_record.hpp"
#include "gridmean/record.hpp"
#include "gridmean/record_plan.hpp"
#include "gridmean/store.hpp"
#include "text/field_read.hpp"
#include "text/fields.hpp"

namespace gridmean {

// Everything a record line reads into, kept from record to record.
struct RecordTargets {
  float latitude = 0.0f;
  float longitude = 0.0f;
  CellLocation cell;
  RecordWindow window;
};

enum class Outcome {
  located,
  outside_domains,   // skip: the point lies in no domain
  outside_cells,     // skip: grid indices outside the named domain's cells
  no_data_cell,      // skip: no monthly file held the cell
  corrupt_line,      // stop: the field count differs from the header's
  bad_dates,         // stop
  bad_domain,        // stop
  unreadable_field,  // run-time error: a field read failed
};

struct LocateResult {
  Outcome outcome = Outcome::located;
  text::ReadStatus read_status = text::ReadStatus::value;  // for unreadable_field
  int failed_column = 0;                                   // for unreadable_field: the column read
  std::source_location where;                              // the failed read
  bool projected = false;                                  // x_km, y_km were computed
  // The window and identifier fields were read on this line; where false,
  // the window and idnumber targets still hold an earlier record's values.
  bool window_read = false;
  double x_km = 0.0;
  double y_km = 0.0;
};

// The candidate cell index of a projected coordinate (metres) in a domain whose
// origin is `origin` (km): computed in extended precision and truncated toward
// zero. False when the value is not a number or lies outside 32 bits.
bool candidate_index(double metres, float origin, std::int32_t& index);

// The date check of a record: years kRecordYearFirst..kRecordYearLast,
// months 1..12.
bool record_year_valid(std::int32_t year);
bool record_month_valid(std::int32_t month);

// Locates one record line split into `count` fields, by the plan made from
// the record header.
LocateResult locate_record(const text::FieldList& fields, int count, const RecordReadPlan& plan,
                           const MonthlyGridStore& store, RecordTargets& t);
// Locates one plain record line (gridmean/plain_record.hpp) from its values:
// the result and targets of locate_record on the same line split.
LocateResult locate_plain_record(const PlainRecordValues& values, const RecordReadPlan& plan,
                                 const MonthlyGridStore& store, RecordTargets& t);

// Writes the diagnostic lines of a stopping outcome and stops the run; for
// unreadable_field, ends it with the read's run-time error.
[[noreturn]] void stop_for_record(const LocateResult& r, text::Text line, const RecordTargets& t);

}  // namespace gridmean
