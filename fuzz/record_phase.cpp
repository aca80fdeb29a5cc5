// Fuzz target: the whole record phase on arbitrary record tables, against a
// small fixed store loaded once from monthly files in a temporary folder.
//
// Input: one control byte, then the record table. The control byte's two
// low bits put a header line in front of the table: 0 none (the table brings
// its own), 1 a latitude/longitude header, 2 a grid header, 3 a header with
// both sets of columns.
//
// Each input is one run of the record phase, in process: summary header and
// series files, record columns, then every line located and processed as the
// driver does, with standard output going to a file. A line that stops the
// run (or fails a read) is first checked to leave no partial line anywhere;
// then its stop is carried out, and its output must be the earlier output,
// unchanged, followed by whole diagnostic lines, with the standard error and
// exit status of a stop (0) or a run-time error (2).
//
// Checked at the end of each run: every line on standard output and in the
// series files ends with CR LF and holds no other CR or LF; the summary
// header; one summary row per located record whose window meets the loaded
// period, with its identifier, cell and means; in each series file the
// header, then per row the record's window as read, one value per visited
// month and a line holding a single blank.
//
// Each line the plain record reader takes is also located from its plain
// values, which must give the same result and targets as the split line.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "gridmean/cell_location.hpp"
#include "gridmean/loader.hpp"
#include "gridmean/monthly_name.hpp"
#include "gridmean/record_columns.hpp"
#include "gridmean/series_sink.hpp"
#include "gridmean/store.hpp"
#include "gridmean/window_mean.hpp"
#include "text/line_input.hpp"
#include "text/render.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace {

namespace fs = std::filesystem;
using gridmean::Outcome;

constexpr const char* kSeriesNames[] = {"pm25.csv", "no2.csv"};
constexpr int kValues = 2;
constexpr int kSeriesUnits[] = {23, 24};

gridmean::MonthlyGridStore g_store;
fs::path g_dir;
int g_input_fd = -1;

// Cells listed in the monthly files, per domain; each month lists a varying
// subset, and a few values are zero, negative or huge.
struct Cell {
  int domain, ix, iy;
};
constexpr Cell kCells[] = {{1, 1, 1},   {1, 2, 3},   {1, 100, 108}, {1, 50, 50}, {1, 36, 58}, {2, 1, 1},
                           {2, 80, 64}, {2, 40, 30}, {3, 136, 88},  {3, 10, 20}, {3, 1, 1},   {3, 70, 40}};

std::string monthly_body(int year, int month, int domain) {
  std::string body;
  int n = 0;
  for (const Cell& c : kCells) {
    ++n;
    if (c.domain != domain) continue;
    if ((year * 12 + month + n) % 5 == 0) continue;  // a month the cell is missing from
    char line[128];
    const char* second = (month == 7 && n % 3 == 0) ? "Inf" : (month == 2 ? "-3.5" : "0.25");
    if (year == 2001 && month == 1 && n == 2) second = "1e8";
    (void)std::snprintf(line, sizeof line, "%d,%d,%g,%s\n", c.ix, c.iy, year - 1990 + month * 0.5 + n, second);
    body += line;
  }
  return body;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void remove_folder() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

// Every line ends with CR LF, and no other CR or LF occurs.
std::vector<std::string_view> whole_lines(std::string_view s, const char* what) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t lf = s.find('\n', start);
    FUZZ_CHECK(lf != std::string_view::npos,
               std::string(what) + ": last line without line end: " + fuzz::show(s.substr(start)));
    FUZZ_CHECK(lf > start && s[lf - 1] == '\r', std::string(what) + ": LF without CR");
    const std::string_view line = s.substr(start, lf - 1 - start);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, std::string(what) + ": lone CR in a line");
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::string i_w(int w, std::int32_t v) {
  char buf[16];
  return std::string(buf, text::render_integer(buf, w, v));
}
std::string e12(float v) {
  char buf[16];
  return std::string(buf, text::render_e12_3(buf, v));
}

// What a located record must write: its row prefix, values per file and means.
struct ExpectedRow {
  std::string summary;
  std::string series[kValues];
};

// Walks the window as the loaded period clips it; empty when it misses it.
bool expected_row(const gridmean::CellLocation& cell, const gridmean::RecordWindow& w, ExpectedRow& row) {
  int year = w.iyear_in, month = w.imonth_in;
  if (year < 2000) year = 2000, month = 1;
  int end = w.iyear_out * 12 + w.imonth_out;
  if (end > 2002 * 12 + 12) end = 2002 * 12 + 12;
  if (end < year * 12 + month) return false;
  float sum[kValues] = {};
  int count = 0;
  const std::string prefix = i_w(16, w.idnumber) + "," + i_w(4, w.iyear_in) + "," + i_w(2, w.imonth_in) + "," +
                             i_w(4, w.iyear_out) + "," + i_w(2, w.imonth_out);
  for (auto& s : row.series) s = prefix;
  for (; year * 12 + month <= end; month == 12 ? (month = 1, ++year) : ++month) {
    FUZZ_CHECK(year >= 2000 && year <= 2002 && count < 36, "walk left the loaded period");
    const float* v = g_store.cell_month(month, year, cell.ix, cell.iy, cell.domain);
    for (int k = 0; k < kValues; ++k) {
      sum[k] += v[k];
      row.series[k] += "," + e12(v[k]);
    }
    ++count;
  }
  row.summary = i_w(16, w.idnumber) + "," + i_w(4, cell.ix) + "," + i_w(4, cell.iy) + ",";
  for (int k = 0; k < kValues; ++k) row.summary += (k ? "," : "") + e12(sum[k] / static_cast<float>(count));
  row.summary += " ";
  for (auto& s : row.series) s += " ";
  return true;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_result(const gridmean::LocateResult& a, const gridmean::LocateResult& b) {
  return a.outcome == b.outcome && a.read_status == b.read_status && a.failed_column == b.failed_column &&
         a.projected == b.projected && a.window_read == b.window_read && same_bits(a.x_km, b.x_km) &&
         same_bits(a.y_km, b.y_km);
}

bool same_targets(const gridmean::RecordTargets& a, const gridmean::RecordTargets& b) {
  const auto& wa = a.window;
  const auto& wb = b.window;
  return same_bits(a.latitude, b.latitude) && same_bits(a.longitude, b.longitude) && a.cell.domain == b.cell.domain &&
         a.cell.ix == b.cell.ix && a.cell.iy == b.cell.iy && a.cell.bounding_box == b.cell.bounding_box &&
         wa.idnumber == wb.idnumber && wa.iyear_in == wb.iyear_in && wa.imonth_in == wb.imonth_in &&
         wa.iyear_out == wb.iyear_out && wa.imonth_out == wb.imonth_out;
}

void hand_over_all() {
  text::flush_stdout();
  for (int unit : kSeriesUnits) text::output(unit).flush();
}

struct Snapshot {
  std::string out;
  std::string series[kValues];
};

Snapshot snapshot() {
  Snapshot s;
  s.out = read_file(g_dir / "stdout");
  for (int k = 0; k < kValues; ++k) s.series[k] = read_file(g_dir / kSeriesNames[k]);
  return s;
}

// A stop leaves the record phase as a text::RunEnd, which the program's main
// would catch; here check_stop catches it, closes the streams as main does,
// and checks what the stop wrote like the output of a finished run.
volatile bool g_catching_stop = false;
int g_saved_stderr = -1;
int g_stop_stderr = -1;

void restore_stderr() {
  if (g_saved_stderr >= 0) ::dup2(g_saved_stderr, 2);
}

// A sanitizer report from inside a stop went to the stop's standard error
// file: show it where libFuzzer's log is.
void on_death() {
  if (!g_catching_stop) return;
  restore_stderr();
  const std::string err = read_file(g_dir / "stderr");
  (void)!::write(2, err.data(), err.size());
}

// Carries out a stop and checks what it leaves behind.
template <typename StopFn>
void check_stop(StopFn stop_fn, int expected_status, std::string_view stderr_tail,
                const std::vector<std::string>& expected_lines) {
  // Nothing may be half written when a record stops the run.
  FUZZ_CHECK(!text::output(text::kStdout).open_record(), "standard output has an open line at a stop");
  for (int unit : kSeriesUnits)
    FUZZ_CHECK(!text::output(unit).open_record(), "a series file has an open line at a stop");
  hand_over_all();
  const Snapshot before = snapshot();

  FUZZ_CHECK(::ftruncate(g_stop_stderr, 0) == 0 && ::lseek(g_stop_stderr, 0, SEEK_SET) == 0, "stderr file");
  int status = -1;
  ::dup2(g_stop_stderr, 2);
  g_catching_stop = true;
  try {
    stop_fn();
  } catch (const text::RunEnd& end) {
    status = text::close_at_end(end);
  }
  g_catching_stop = false;
  restore_stderr();

  const std::string err = read_file(g_dir / "stderr");
  FUZZ_CHECK(status == expected_status,
             "exit status " + std::to_string(status) + "; standard error: " + fuzz::show(err));
  // A stop's line is the last one on standard error; a run-time error's
  // message line is followed by the backtrace part.
  const bool told = expected_status == 0 ? err.ends_with(stderr_tail) : err.find(stderr_tail) != std::string::npos;
  FUZZ_CHECK(told, "standard error " + fuzz::show(err) + " lacks " + fuzz::show(stderr_tail));

  const Snapshot after = snapshot();
  FUZZ_CHECK(after.out.compare(0, before.out.size(), before.out) == 0, "output before the stop changed");
  const std::vector<std::string_view> added =
      whole_lines(std::string_view(after.out).substr(before.out.size()), "diagnostic lines");
  FUZZ_CHECK(added.size() == expected_lines.size(), "diagnostic line count " + std::to_string(added.size()));
  for (std::size_t i = 0; i < added.size(); ++i) {
    FUZZ_CHECK(added[i] == expected_lines[i],
               "diagnostic line " + fuzz::show(added[i]) + ", expected " + fuzz::show(expected_lines[i]));
  }
  for (int k = 0; k < kValues; ++k) FUZZ_CHECK(after.series[k] == before.series[k], "a stop changed a series file");
}

std::string trimmed_line(text::Text line) {
  std::string_view s(line.data, line.content);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string i11(std::int32_t v) { return i_w(11, v); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where possible: the files are cut and rewritten on every input.
  char tmpl[] = "/dev/shm/gridmean-fuzz-XXXXXX";
  char fallback[] = "/tmp/gridmean-fuzz-XXXXXX";
  char* dir = ::mkdtemp(tmpl);
  if (!dir) dir = ::mkdtemp(fallback);
  if (!dir) std::abort();
  g_dir = dir;
  if (std::atexit(remove_folder) != 0) std::abort();
  if (::chdir(dir) != 0) std::abort();
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 3; ++d) {
        write_file(std::string(gridmean::MonthlyName(y, m, d).view()),
                   "GridX,GridY,pm25,no2\n" + monthly_body(y, m, d));
      }
  // Standard output goes to a file of the folder; libFuzzer reports on standard error.
  const int out = ::open("stdout", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::dup2(out, 1) < 0) std::abort();
  ::close(out);
  gridmean::load_monthly_files(g_store, {.progress = false});
  g_input_fd = ::memfd_create("record-table", 0);
  g_stop_stderr = ::open("stderr", O_RDWR | O_CREAT | O_TRUNC, 0644);
  g_saved_stderr = ::dup(2);
  if (g_input_fd < 0 || g_stop_stderr < 0 || g_saved_stderr < 0) std::abort();
  __sanitizer_set_death_callback(on_death);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kHeaders[] = {
      "",
      "idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n",
      "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\n",
      "GridX,GridY,which.bb,idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n",
  };
  std::string table = kHeaders[data[0] & 3];
  table.append(reinterpret_cast<const char*>(data + 1), size - 1);
  FUZZ_CHECK(::ftruncate(g_input_fd, 0) == 0 &&
                 ::pwrite(g_input_fd, table.data(), table.size(), 0) == static_cast<ssize_t>(table.size()),
             "memory file");
  ::lseek(g_input_fd, 0, SEEK_SET);

  // A fresh run: the end of the last one forgotten (write failures are
  // reported again), empty standard output, series files opened (and replaced).
  text::begin_run();
  text::flush_stdout();
  FUZZ_CHECK(::ftruncate(1, 0) == 0 && ::lseek(1, 0, SEEK_SET) == 0, "standard output file");
  gridmean::write_summary_header(g_store);
  gridmean::DirectSeries series;
  series.begin(g_store);

  // A smaller buffer than the tool's: a large one is mapped and unmapped by
  // the sanitizer's allocator on every input. Line input itself is fuzzed
  // with every buffer size by its own target.
  text::LineReader reader(g_input_fd, 16384);
  text::Text line;
  static text::FieldList fields;
  text::DelimiterNumbers delimiters;
  std::vector<ExpectedRow> rows;
  bool stopped = false;

  if (reader.next(line) == text::LineReader::Result::line) {
    int count = 0;
    text::parse(line, ",", count, delimiters, fields);
    gridmean::RecordColumns cols;
    const gridmean::ColumnsCheck check = gridmean::find_columns(fields, count, cols);
    if (check != gridmean::ColumnsCheck::ok) {
      std::vector<std::string> lines;
      const char* code = nullptr;
      switch (check) {
        case gridmean::ColumnsCheck::no_location:
          lines = {" could not find latitude or longitude column",
                   " checked for GridX and GridY instead",
                   " could not identify GridX or GridY or bb header",
                   " icol_x: " + i11(cols.icol_x),
                   " icol_y: " + i11(cols.icol_y),
                   " icol_bb: " + i11(cols.icol_bb)};
          code = "STOP drovik marker1\n";
          break;
        case gridmean::ColumnsCheck::no_window:
          lines = {" could not identify start or stop time", " icol_year_in: " + i11(cols.icol_year_in),
                   " icol_year_out: " + i11(cols.icol_year_out), " icol_month_in: " + i11(cols.icol_month_in),
                   " icol_month_out: " + i11(cols.icol_month_out)};
          code = "STOP drovik_marker2\n";
          break;
        default:
          lines = {" could not identify idnumber", " icol_id: " + i11(cols.icol_id)};
          code = "STOP drovik_marker3\n";
      }
      check_stop([&] { gridmean::stop_for_columns(check, cols); }, 0, code, lines);
      stopped = true;
    }

    static gridmean::RecordTargets targets;
    targets = gridmean::RecordTargets{};
    const gridmean::RecordReadPlan plan(cols);
    const gridmean::PlainRecordLayout plain(plan);
    while (!stopped && reader.next(line) == text::LineReader::Result::line) {
      const gridmean::RecordTargets before = targets;
      text::parse(line, ",", count, delimiters, fields);
      const gridmean::LocateResult r = gridmean::locate_record(fields, count, plan, g_store, targets);
      // A line the plain reader takes gives the general path's result and targets.
      static gridmean::PlainRecordValues values;
      if (plain.usable() && gridmean::read_plain_record(line, plain, values)) {
        gridmean::RecordTargets t = before;
        const gridmean::LocateResult p = gridmean::locate_plain_record(values, plan, g_store, t);
        FUZZ_CHECK(same_result(p, r) && same_targets(t, targets),
                   "plain record read differs from the general path for " + fuzz::show(trimmed_line(line)));
      }
      switch (r.outcome) {
        case Outcome::located: {
          const gridmean::CellLocation& c = targets.cell;
          const auto& dom = gridmean::kDomainTable[c.domain];
          FUZZ_CHECK(c.domain >= 1 && c.domain <= 3 && c.ix >= 1 && c.ix <= dom.nx && c.iy >= 1 && c.iy <= dom.ny,
                     "located outside the domain's cells");
          FUZZ_CHECK(g_store.mask(c.ix, c.iy, c.domain) == 1, "located on a cell no file held");
          if (r.projected) {
            // The projected point lies in the cell found (edges within rounding).
            const double dx = r.x_km - (static_cast<double>(dom.x0) + c.ix - 1),
                         dy = r.y_km - (static_cast<double>(dom.y0) + c.iy - 1);
            FUZZ_CHECK(dx > -1e-9 && dx < 1 + 1e-9 && dy > -1e-9 && dy < 1 + 1e-9, "point outside its cell");
          }
          ExpectedRow row;
          if (expected_row(c, targets.window, row)) rows.push_back(row);
          gridmean::process_window(g_store, targets.cell, targets.window, series);
          break;
        }
        case Outcome::outside_domains:
          // No domain holds the point, unless it lies within rounding of an edge.
          FUZZ_CHECK(r.projected, "skipped outside the domains without a projection");
          for (int d = 1; d <= 3; ++d) {
            const auto& dom = gridmean::kDomainTable[d];
            const double fx = r.x_km - dom.x0, fy = r.y_km - dom.y0;
            FUZZ_CHECK(!(fx > 1e-6 && fx < dom.nx - 1e-6 && fy > 1e-6 && fy < dom.ny - 1e-6),
                       "a point inside domain " + std::to_string(d) + " was skipped");
          }
          break;
        case Outcome::outside_cells: {
          const gridmean::CellLocation& c = targets.cell;
          const auto& dom = gridmean::kDomainTable[c.domain];
          FUZZ_CHECK(c.ix < 1 || c.ix > dom.nx || c.iy < 1 || c.iy > dom.ny, "a cell inside its domain was skipped");
          break;
        }
        case Outcome::no_data_cell:
          FUZZ_CHECK(g_store.mask(targets.cell.ix, targets.cell.iy, targets.cell.domain) == 0,
                     "a cell with data was skipped");
          break;
        case Outcome::corrupt_line:
          check_stop([&] { gridmean::stop_for_record(r, line, targets); }, 0, "STOP drovik_marker3\n",
                     {" corrupt line in data file. # fields wrong", " **" + trimmed_line(line) + "**"});
          stopped = true;
          break;
        case Outcome::bad_dates: {
          const gridmean::RecordWindow& w = targets.window;
          check_stop([&] { gridmean::stop_for_record(r, line, targets); }, 0, "STOP drovik_marker4\n",
                     {" bad dates in record.", " iyear_in,imonth_in: " + i11(w.iyear_in) + " " + i11(w.imonth_in),
                      " iyear_out,imonth_out: " + i11(w.iyear_out) + " " + i11(w.imonth_out)});
          stopped = true;
          break;
        }
        case Outcome::bad_domain:
          check_stop([&] { gridmean::stop_for_record(r, line, targets); }, 0, "STOP drovik_marker5\n",
                     {" bad domain in record.", " bounding_box:" + std::string(targets.cell.bounding_box.view())});
          stopped = true;
          break;
        case Outcome::unreadable_field:
          check_stop([&] { gridmean::stop_for_record(r, line, targets); }, 2,
                     "Runtime error: " + std::string(text::read_message(r.read_status)) + "\n", {});
          stopped = true;
          break;
      }
    }
  }
  series.files().close();
  text::flush_stdout();
  if (stopped) return 0;

  // The run's outputs, line by line.
  const std::string out = read_file(g_dir / "stdout");
  const std::vector<std::string_view> out_lines = whole_lines(out, "standard output");
  FUZZ_CHECK(!out_lines.empty() && out_lines[0] == "idnumber,GridX,GridY,pm25,no2 ", "summary header");
  FUZZ_CHECK(out_lines.size() == rows.size() + 1,
             "summary rows: " + std::to_string(out_lines.size() - 1) + ", expected " + std::to_string(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(out_lines[i + 1].size() == 27 + 13 * kValues, "summary row width");
    FUZZ_CHECK(out_lines[i + 1] == rows[i].summary,
               "summary row " + fuzz::show(out_lines[i + 1]) + ", expected " + fuzz::show(rows[i].summary));
  }
  for (int k = 0; k < kValues; ++k) {
    const std::string s = read_file(g_dir / kSeriesNames[k]);
    const std::vector<std::string_view> lines = whole_lines(s, kSeriesNames[k]);
    FUZZ_CHECK(lines.size() == 1 + 2 * rows.size(), "series lines");
    FUZZ_CHECK(lines[0].substr(0, 30) == "id,YY_in,MM_in,YY_out,MM_out,t" && lines[0].ends_with(",t144 "),
               "series header");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      FUZZ_CHECK(lines[1 + 2 * i] == rows[i].series[k],
                 "series row " + fuzz::show(lines[1 + 2 * i]) + ", expected " + fuzz::show(rows[i].series[k]));
      FUZZ_CHECK((lines[1 + 2 * i].size() - 33) % 13 == 0, "series row width");
      FUZZ_CHECK(lines[2 + 2 * i] == " ", "record end line");
    }
  }
  return 0;
}
