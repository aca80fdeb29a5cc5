#include "explain/run.hpp"

#include <cstdint>

#include "explain/rows.hpp"
#include "explain/run_end.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/loader.hpp"
#include "gridmean/record_columns.hpp"
#include "gridmean/store.hpp"
#include "text/fields.hpp"
#include "text/streams.hpp"

namespace explain {

namespace {

// As in gridmean, the state lives for the whole run; the read targets keep
// their values from line to line.
gridmean::MonthlyGridStore g_store;
text::FieldList g_fields;
gridmean::RecordTargets g_targets;

}  // namespace

void run() {
  gridmean::load_monthly_files(g_store, gridmean::LoadOptions{.progress = false});
  const gridmean::RecordColumns cols = gridmean::identify_record_columns();
  write_table_header();

  Tally tally;
  text::DelimiterNumbers delimiters;
  text::Text line;
  std::int64_t number = 1;  // the record header
  while (text::read_line(text::kStdin, line)) {
    ++number;
    int count = 0;
    text::parse(line, ",", count, delimiters, g_fields);
    const gridmean::LocateResult r = gridmean::locate_record(g_fields, count, cols, g_store, g_targets);
    const Explanation e = explain_record(r, g_targets);
    write_row(number, e);
    tally.add(e.verdict);
  }
  end_run(tally.any_stop() ? 1 : 0, tally.summary());
}

}  // namespace explain
