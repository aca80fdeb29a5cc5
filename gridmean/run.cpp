#include "gridmean/run.hpp"

#include "gridmean/cell_location.hpp"
#include "gridmean/loader.hpp"
#include "gridmean/plain_record.hpp"
#include "gridmean/record_columns.hpp"
#include "gridmean/series_sink.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_mean.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace gridmean {

namespace {

// The run's state lives for the whole run.
MonthlyGridStore g_store;
text::FieldList g_fields;
RecordTargets g_targets;
PlainRecordValues g_plain_values;

}  // namespace

void run(SeriesSink& series) {
  refuse_output_onto_inputs();
  load_monthly_files(g_store);
  write_summary_header(g_store);
  series.begin(g_store);
  const RecordColumns cols = identify_record_columns();

  // The series rows copy each cell's renderings once made (see
  // kept_renderings.hpp); the arena is sized here, once for the run.
  g_store.keep_renderings();
  text::DelimiterNumbers delimiters;
  text::Text line;
  // Plain lines (almost all) are read straight from the line; any other is
  // split into the field list and read by the general rules.
  const RecordReadPlan plan(cols);
  const PlainRecordLayout plain(plan);
  while (text::read_line(text::kStdin, line)) {
    LocateResult r;
    if (plain.usable() && read_plain_record(line, plain, g_plain_values)) {
      r = locate_plain_record(g_plain_values, plan, g_store, g_targets);
    } else {
      int count = 0;
      text::parse(line, ",", count, delimiters, g_fields);
      r = locate_record(g_fields, count, plan, g_store, g_targets);
    }
    switch (r.outcome) {
      case Outcome::located: process_window(g_store, g_targets.cell, g_targets.window, series); break;
      case Outcome::outside_domains:
      case Outcome::outside_cells:
      case Outcome::no_data_cell: break;
      case Outcome::corrupt_line:
      case Outcome::bad_dates:
      case Outcome::bad_domain:
      case Outcome::unreadable_field: stop_for_record(r, line, g_targets);
    }
  }
  // The series sink ends with the run (it closes the series files).
  text::normal_end();
}

}  // namespace gridmean
