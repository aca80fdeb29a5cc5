#include "gridmean/loader.hpp"

#include "gridmean/line_report.hpp"
#include "gridmean/monthly_name.hpp"
#include "gridmean/stop_codes.hpp"
#include "text/build_text.hpp"
#include "text/diagnostic.hpp"
#include "text/plain_line.hpp"
#include "text/reads.hpp"
#include "text/render.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace gridmean {

namespace {

// The header of each file fixes its column count; the store keeps the first.
void check_header(MonthlyGridStore& store, bool progress) {
  if (!store.exists()) {
    if (store.nfield < 3) {
      text::diagnostic_line({"need more than two fields in data file"});
      text::stop(kStopMonthlyHeader.code);
    }
  }
  if (store.nfield > text::kMaxFields) {
    text::diagnostic_line({"more than 100 fields in data file"});
    text::diagnostic_line({"nfield:", store.nfield});
    text::stop(kStopMonthlyHeader.code);
  }
  if (!store.exists()) {
    if (progress) {
      text::diagnostic_line({"nfield3:", store.nfield});
      text::flush_stdout();
    }
    store.create(store.nfield - 2);
  } else if (store.nfield - 2 != store.nvalues()) {
    text::diagnostic_line({"number of fields in data file differs from the first file"});
    text::diagnostic_line({"nfield3:", store.nvalues() + 2});
    text::diagnostic_line({"nfield:", store.nfield});
    text::stop(kStopMonthlyHeader.code);
  }
}

// Files list cells row by row: the next line most likely names the next cell
// in x, whose values lie one cell's stride further. Fetching that line of
// memory now hides its latency behind the next line's reading.
void prefetch_next_cell(MonthlyGridStore& store, int year, int month, std::int32_t ix, std::int32_t iy, int domain) {
  if (ix < kGridX) __builtin_prefetch(store.cell_month(month, year, ix + 1, iy, domain), 1);
}

// A data line read straight from the line, when it is of the plainest form
// (text/plain_line.hpp): any other line makes a read return false, and the
// line is read again by the general rules.
class PlainLineReads {
 public:
  explicit PlainLineReads(text::Text line) : fields_(line) {}
  bool cell(std::int32_t& ix, std::int32_t& iy) { return fields_.integer(ix) && fields_.integer(iy); }
  bool outside_grid(text::Text, std::int32_t, std::int32_t) { return false; }
  bool value(float& v) { return fields_.real(v); }
  bool ended() const { return fields_.ended(); }

 private:
  text::PlainFields fields_;
};

// Any data line: split into the field list, each field read by the rules of
// list-directed input. Bad content stops the run, a failed read ends it.
class GeneralLineReads {
 public:
  GeneralLineReads(const MonthlyGridStore& store, text::Text line, text::DelimiterNumbers& delimiters,
                   text::FieldList& fields)
      : store_(store), line_(line), delimiters_(delimiters), fields_(fields) {}
  bool cell(std::int32_t& ix, std::int32_t& iy) {
    int n = 0;
    text::parse(line_, ",", n, delimiters_, fields_);
    if (n != store_.nfield) stop_for_corrupt_line(line_, kStopMonthlyLine.code);
    text::read_integer(fields_.field(1), ix);
    text::read_integer(fields_.field(2), iy);
    return true;
  }
  [[noreturn]] bool outside_grid(text::Text line, std::int32_t ix, std::int32_t iy) {
    text::diagnostic_line({"cell index outside the grid in data file"});
    text::diagnostic_line({"GridX,GridY:", ix, iy});
    show_line(line);
    text::stop(kStopMonthlyLine.code);
  }
  // A field that gives no value (a slash) keeps `v` as it was.
  bool value(float& v) {
    float read;
    if (text::read_real(fields_.field(next_++), read)) v = read;
    return true;
  }
  bool ended() const { return true; }  // the field count was checked first

 private:
  const MonthlyGridStore& store_;
  text::Text line_;
  text::DelimiterNumbers& delimiters_;
  text::FieldList& fields_;
  int next_ = 3;
};

// The rules of a data line, whichever way it is read: its GridX (1..140) and
// GridY (1..110) name the cell, each of its nvalues values is stored floored
// at 1.0e-30, and the cell's mask is set. ix and iy keep their values from
// line to line (a field without a value leaves the previous one). False
// when the reads give up on the line; the values stored up to then are the
// ones a reading by the general rules stores again.
template <typename Reads>
bool load_data_line(Reads& reads, MonthlyGridStore& store, text::Text line, int year, int month, int domain,
                    int nvalues, std::int32_t& ix, std::int32_t& iy) {
  std::int32_t x = ix, y = iy;
  if (!reads.cell(x, y)) return false;
  if (x < 1 || x > kGridX || y < 1 || y > kGridY) return reads.outside_grid(line, x, y);
  float* values = store.cell_month(month, year, x, y, domain);
  prefetch_next_cell(store, year, month, x, y, domain);
  for (int k = 0; k < nvalues; ++k) {
    float v = values[k];
    if (!reads.value(v)) return false;
    values[k] = v > kValueFloor ? v : kValueFloor;
  }
  if (!reads.ended()) return false;
  ix = x;
  iy = y;
  store.mask(x, y, domain) = 1;
  return true;
}

// ix and iy keep their values from line to line: a slash leaves the previous one.
void load_file(MonthlyGridStore& store, int year, int month, int domain, text::FieldList& fields, std::int32_t& ix,
               std::int32_t& iy, bool progress, bool read_only) {
  const MonthlyName name(year, month, domain);
  if (progress) {
    text::diagnostic_line({"reading file:", name.view()});
    text::flush_stdout();
  }

  text::open_stream(kMonthlyUnit, name.view(), read_only ? text::OpenMode::read_only : text::OpenMode::read);
  text::keep_input(kMonthlyUnit, "one of the monthly input files");
  text::DelimiterNumbers delimiters;
  text::parse(text::read_line_required(kMonthlyUnit), ",", store.nfield, delimiters, store.hdr);
  check_header(store, progress);

  const int nvalues = store.nvalues();
  text::Text line;
  while (text::read_line(kMonthlyUnit, line)) {
    PlainLineReads plain(line);
    if (!load_data_line(plain, store, line, year, month, domain, nvalues, ix, iy)) {
      GeneralLineReads general(store, line, delimiters, fields);
      load_data_line(general, store, line, year, month, domain, nvalues, ix, iy);
    }
  }
  text::close_stream(kMonthlyUnit);
}

}  // namespace

void refuse_output_onto_inputs() {
  text::refuse_stdout_onto_stdin("the record table read from standard input");
  for (int year = iyear_first; year <= iyear_last; ++year) {
    for (int month = 1; month <= kMonths; ++month) {
      for (int domain = 1; domain <= kDomains; ++domain) {
        text::refuse_stdout_onto_file(MonthlyName(year, month, domain).view(), "one of the monthly input files");
      }
    }
  }
}

void load_monthly_files(MonthlyGridStore& store, const LoadOptions& options) {
  static text::FieldList fields;
  std::int32_t ix = 0, iy = 0;
  for (int year = iyear_first; year <= iyear_last; ++year) {
    for (int month = 1; month <= kMonths; ++month) {
      for (int domain = 1; domain <= kDomains; ++domain) {
        load_file(store, year, month, domain, fields, ix, iy, options.progress, options.read_only);
      }
    }
  }
}

}  // namespace gridmean
