#include "explain/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "explain/detail.hpp"
#include "explain/header_check.hpp"
#include "explain/made_box.hpp"
#include "explain/map.hpp"
#include "explain/map_file.hpp"
#include "explain/map_outline.hpp"
#include "explain/map_png.hpp"
#include "explain/monthly_check.hpp"
#include "explain/record_check.hpp"
#include "explain/report.hpp"
#include "explain/report_page.hpp"
#include "explain/rows.hpp"
#include "explain/run_record.hpp"
#include "explain/tally.hpp"
#include "explain/verdict.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/config.hpp"
#include "gridmean/loader.hpp"
#include "gridmean/record_columns.hpp"
#include "gridmean/store.hpp"
#include "text/fields.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace explain {

namespace {

// As in gridmean, the state lives for the whole run; the read targets keep
// their values from line to line.
gridmean::MonthlyGridStore g_store;
text::FieldList g_fields;
gridmean::RecordTargets g_targets;
text::FieldList g_header;
int g_header_count = 0;

// The value column (1..nvalues) named `name`, the first when it is empty.
// An unknown name ends the run with status 2, before any verdict.
int map_column(const std::string& name) {
  if (name.empty()) return 1;
  std::string known;
  for (int k = 1; k <= g_store.nvalues() && k + 2 <= g_store.nfield; ++k) {
    const std::string_view h = g_store.hdr.trimmed(k + 2);
    if (h == name) return k;
    known += known.empty() ? "" : ", ";
    known += h;
  }
  text::end_with(text::kExitRuntimeError,
                 "gridmean-explain: no value column '" + name + "' in the monthly files; they hold: " + known + "\n");
}

// The record's place in the plane: its projected point, or for a record
// given by cell the centre of the cell it names in its domain (also a cell
// outside the domain's ranges, which may lie far away).
bool record_point(const Explanation& e, const gridmean::LocateResult& r, const gridmean::RecordColumns& cols,
                  double& x_km, double& y_km) {
  if (e.projected) {
    x_km = e.x_km;
    y_km = e.y_km;
    return true;
  }
  if (cols.by_latlon()) return false;
  const bool named_cell = e.has_cell || r.outcome == gridmean::Outcome::outside_cells;
  if (!named_cell) return false;
  const gridmean::Domain& d = gridmean::kDomainTable[g_targets.cell.domain];
  x_km = static_cast<double>(d.x0) + g_targets.cell.ix - 0.5;
  y_km = static_cast<double>(d.y0) + g_targets.cell.iy - 0.5;
  return true;
}

// The record header's columns. A header that gridmean would stop at ends
// the run with its diagnosis, before any verdict; a report, where one is
// asked for, holds the diagnosis.
gridmean::RecordColumns read_record_header(const Options& options) {
  text::Text read;
  // No header at all ends the run as it ends gridmean, with its report.
  if (!text::read_line(text::kStdin, read)) return gridmean::identify_record_columns();
  const std::string header(read.data, read.content);
  text::DelimiterNumbers delimiters;
  text::parse(header, ",", g_header_count, delimiters, g_header);
  gridmean::RecordColumns cols;
  const gridmean::ColumnsCheck check = gridmean::find_columns(g_header, g_header_count, cols);
  if (check == gridmean::ColumnsCheck::ok) return cols;
  text::Text next;
  const std::string first_record = text::read_line(text::kStdin, next) ? std::string(next.data, next.content) : "";
  const std::string diagnosis = diagnose_header(header, first_record, check, cols);
  if (!options.report_path.empty()) {
    OutputFile report = open_output_file(options.report_path, "report");
    std::string reason;
    if (!write_output_file(report, render_header_failure(diagnosis), reason)) {
      text::end_with(text::kExitRuntimeError, diagnosis + "gridmean-explain: cannot write the report to " +
                                                  options.report_path + ": " + reason + "\n");
    }
  }
  text::end_with(kExitWouldStop, diagnosis);
}

}  // namespace

void run(const Options& options) {
  if (!options.check_path.empty()) check_record(options.check_path);
  // gridmean would create a missing monthly file; the explainer only reads.
  if (const auto unreadable = check_monthly_files(); !unreadable.empty()) refuse_monthly_files(unreadable);
  // The record's digests: the monthly files as the run begins, the table as
  // line input reads it.
  const bool recording = !options.record_path.empty() || !options.report_path.empty();
  RunRecord record = recording ? start_record(options) : RunRecord{};
  TableDigest table_digest;
  if (recording) text::watch_input(text::kStdin, &table_digest);

  gridmean::load_monthly_files(g_store, gridmean::LoadOptions{.progress = false, .read_only = true});
  const bool mapping = !options.map_path.empty(), reporting = !options.report_path.empty();
  const int column = mapping || reporting ? map_column(options.column) : 0;
  const Outline outline = options.outline_path.empty() ? Outline{} : load_outline(options.outline_path);
  const gridmean::RecordColumns cols = read_record_header(options);
  OutputFile map_file = mapping ? open_output_file(options.map_path, "map") : OutputFile{};
  if (is_output_file(map_file, outline.dev, outline.ino)) refuse_output_file(map_file, "it is the outline's file");
  OutputFile report_file;
  if (reporting) {
    try {
      report_file = open_output_file(options.report_path, "report");
    } catch (...) {
      discard_output_file(map_file);
      throw;
    }
    if (same_output_file(map_file, report_file)) {
      discard_output_file(map_file);
      refuse_output_file(report_file, "it is the map's file");
    }
    if (is_output_file(report_file, outline.dev, outline.ino)) {
      discard_output_file(map_file);
      refuse_output_file(report_file, "it is the outline's file");
    }
  }
  OutputFile record_file;
  if (!options.record_path.empty()) {
    try {
      record_file = open_output_file(options.record_path, "record");
    } catch (...) {
      discard_output_file(map_file);
      discard_output_file(report_file);
      throw;
    }
    for (const OutputFile* other : {&map_file, &report_file}) {
      if (!same_output_file(*other, record_file)) continue;
      discard_output_file(map_file);
      discard_output_file(report_file);
      refuse_output_file(record_file, "it is the " + other->what + "'s file");
    }
  }
  // A run that ends early (standard output closed, a full disk, memory
  // that cannot be had) leaves no new file besides the table.
  int status = text::kExitSuccess;
  std::string note;
  try {
    // The report holds the map too.
    const std::unique_ptr<Map> map = mapping || reporting ? std::make_unique<Map>(options.min_count, outline) : nullptr;
    const std::unique_ptr<Report> report = reporting ? std::make_unique<Report>(g_store, column) : nullptr;
    write_table_header();

    const Detail detail(g_header, g_header_count, cols);
    const gridmean::RecordReadPlan plan(cols);
    std::string detail_text;
    Tally tally;
    text::DelimiterNumbers delimiters;
    text::Text line;
    std::int64_t number = 1;  // the record header
    while (text::read_line(text::kStdin, line)) {
      ++number;
      int count = 0;
      text::parse(line, ",", count, delimiters, g_fields);
      const gridmean::LocateResult r = gridmean::locate_record(g_fields, count, plan, g_store, g_targets);
      const Explanation e = explain_record(r, g_targets, g_store);
      detail.describe(r, e, g_fields, count, g_targets, detail_text);
      write_row(number, e, detail_text);
      tally.add(e.verdict);
      if (report) report->add(number, e, detail_text, g_targets);
      if (map) {
        double x = 0.0, y = 0.0;
        const bool has_point = record_point(e, r, cols, x, y);
        map->add(e, number, has_point, x, y);
        if (e.projected && (std::isnan(x) || std::isnan(y)) && std::fabs(g_targets.latitude) > 90.0f) {
          map->note_latitude_beyond_poles();
        }
      }
    }

    status = tally.any_stop() ? kExitWouldStop : text::kExitSuccess;
    note = tally.summary();
    // The table first: a table that cannot be written leaves no map or report.
    if (map) text::flush_stdout();
    // The map, then the report; where one cannot be written whole, the run
    // leaves neither behind (a file that was there before is kept when it
    // was not yet cut, and left empty when it was).
    const auto write = [&](OutputFile& file, const std::string& content) {
      std::string reason;
      if (write_output_file(file, content, reason)) return true;
      note += "gridmean-explain: cannot write the " + file.what + " to " + file.path + ": " + reason + "\n";
      status = text::kExitRuntimeError;
      discard_output_file(map_file);
      discard_output_file(report_file);
      discard_output_file(record_file);
      return false;
    };
    if (recording) finish_record(record, table_digest, static_cast<std::uint64_t>(number - 1), tally);
    // A map named .png is rendered from the same drawing.
    const auto map_content = [&](std::string& content) {
      content = map->draw(g_store, column, tally);
      if (!is_png_name(options.map_path)) return true;
      std::string png, reason;
      if (render_png(content, png, reason)) {
        content.swap(png);
        return true;
      }
      note += "gridmean-explain: cannot render the map as PNG for " + options.map_path + ": " + reason + "\n";
      status = text::kExitRuntimeError;
      discard_output_file(map_file);
      discard_output_file(report_file);
      discard_output_file(record_file);
      return false;
    };
    std::string map_text;
    const bool map_written = !mapping || (map_content(map_text) && write(map_file, map_text));
    if (!map_written && reporting) note += "gridmean-explain: no report written\n";
    const bool report_written =
        map_written &&
        (!report || write(report_file, render_report(*report, tally, map->draw(g_store, column, tally, true),
                                                     render_made_box(record))));
    if (!options.record_path.empty()) {
      if (!report_written) {
        note += "gridmean-explain: no record written\n";
      } else {
        write(record_file, record_json(record));
      }
    }
  } catch (...) {
    // Also memory that cannot be had for the map, the report or the record.
    discard_output_file(map_file);
    discard_output_file(report_file);
    discard_output_file(record_file);
    throw;
  }
  text::end_with(status, note);
}

}  // namespace explain
