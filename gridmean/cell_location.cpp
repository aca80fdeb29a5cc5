#include "gridmean/cell_location.hpp"

#include <cmath>
#include <limits>

#include "coord/coord.hpp"
#include "gridmean/config.hpp"
#include "gridmean/line_report.hpp"
#include "gridmean/stop_codes.hpp"
#include "text/build_text.hpp"
#include "text/diagnostic.hpp"
#include "text/reads.hpp"
#include "text/run_end.hpp"

namespace gridmean {

namespace {

// The reads of a record line split into the field list, each by the rules
// of list-directed input: false, with the result filled, when one fails.
class ListReads {
 public:
  explicit ListReads(const text::FieldList& fields) : fields_(fields) {}
  bool real(int column, float& target, LocateResult& r,
            const std::source_location where = std::source_location::current()) const {
    return read(text::scan_real, column, target, r, where);
  }
  bool integer(int column, std::int32_t& target, LocateResult& r,
               const std::source_location where = std::source_location::current()) const {
    return read(text::scan_integer, column, target, r, where);
  }
  bool word(int column, text::Word& target, LocateResult& r,
            const std::source_location where = std::source_location::current()) const {
    return read(text::scan_word, column, target, r, where);
  }

 private:
  template <typename Target, typename Scan>
  bool read(Scan scan, int column, Target& target, LocateResult& r, const std::source_location& where) const {
    const text::ReadStatus s = scan(fields_.field(column), target);
    if (!text::is_failure(s)) return true;
    r.outcome = Outcome::unreadable_field;
    r.read_status = s;
    r.where = where;
    return false;
  }

  const text::FieldList& fields_;
};

// The reads of a plain record line: every value was read beforehand and none
// fails.
class PlainReads {
 public:
  explicit PlainReads(const PlainRecordValues& values) : values_(values) {}
  bool real(int column, float& target, LocateResult&) const {
    target = values_.real[column];
    return true;
  }
  bool integer(int column, std::int32_t& target, LocateResult&) const {
    target = values_.integer[column];
    return true;
  }
  bool word(int column, text::Word& target, LocateResult&) const {
    target = values_.word[column];
    return true;
  }

 private:
  const PlainRecordValues& values_;
};

bool date_valid(std::int32_t year, std::int32_t month) {
  return year >= kRecordYearFirst && year <= kRecordYearLast && month >= 1 && month <= kMonths;
}

bool dates_valid(const RecordWindow& w) {
  return date_valid(w.iyear_in, w.imonth_in) && date_valid(w.iyear_out, w.imonth_out);
}

}  // namespace

// The candidate indices are computed in x87 extended precision: a 64-bit
// significand, so that metres / 1000 - origin + 1 keeps the digits that tell
// a point just below a cell edge from one on it. Elsewhere long double is
// another type and the indices would differ near the edges.
static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::is_iec559,
              "candidate indices need the 80-bit extended long double");

bool candidate_index(double metres, float origin, std::int32_t& index) {
  const long double c = static_cast<long double>(metres) / 1000.0L - static_cast<long double>(origin) + 1.0L;
  if (!(c > -2147483649.0L && c < 2147483648.0L)) return false;  // also false for NaN
  // Truncation toward zero. Converting the extended value directly switches
  // the x87 rounding mode twice per call, which stalls the pipeline; the
  // nearest double is truncated instead (a plain SSE conversion) and put back
  // by one where its rounding reached the next integer.
  std::int64_t t = static_cast<std::int64_t>(static_cast<double>(c));
  if (c >= 0.0L) {
    if (static_cast<long double>(t) > c) --t;
  } else if (static_cast<long double>(t) < c) {
    ++t;
  }
  index = static_cast<std::int32_t>(t);
  return true;
}

namespace {

// Every check after the field count, in their fixed order; the targets are
// written read by read, so that a record that stops early leaves the later
// ones as an earlier record left them, whichever reads supply the values.
template <typename Reads>
LocateResult locate(const Reads& reads, const RecordColumns& cols, const MonthlyGridStore& store, RecordTargets& t) {
  LocateResult r;
  CellLocation& cell = t.cell;
  RecordWindow& w = t.window;

  if (cols.by_latlon()) {
    if (!reads.real(cols.icol_lat, t.latitude, r)) return r;
    if (!reads.real(cols.icol_lon, t.longitude, r)) return r;
    double x = 0.0, y = 0.0;
    coord::ll2lam(kPar1, kPar2, kLat0, kLon0, t.latitude, t.longitude, x, y);
    r.projected = true;
    r.x_km = x / 1000.0;
    r.y_km = y / 1000.0;
    int found = 0;
    for (int d = 1; d <= kDomains && !found; ++d) {
      const Domain& dom = kDomainTable[d];
      std::int32_t cx = 0, cy = 0;
      if (candidate_index(x, dom.x0, cx) && candidate_index(y, dom.y0, cy) && cx >= 1 && cx <= dom.nx && cy >= 1 &&
          cy <= dom.ny) {
        found = d;
        cell.ix = cx;
        cell.iy = cy;
        // A hint to fetch the cell's mask entry and first values, which this
        // record reads soon: the reads and checks below hide the latency.
        __builtin_prefetch(store.mask_address(cx, cy, d));
        __builtin_prefetch(store.cell_month(1, iyear_first, cx, cy, d));
        text::build_text(cell.bounding_box.c, 8, {dom.name});
      }
    }
    if (!found) {
      r.outcome = Outcome::outside_domains;
      return r;
    }
  } else {
    if (!reads.integer(cols.icol_x, cell.ix, r)) return r;
    if (!reads.integer(cols.icol_y, cell.iy, r)) return r;
    if (!reads.word(cols.icol_bb, cell.bounding_box, r)) return r;
  }

  if (!reads.integer(cols.icol_year_in, w.iyear_in, r)) return r;
  if (!reads.integer(cols.icol_year_out, w.iyear_out, r)) return r;
  if (!reads.integer(cols.icol_month_in, w.imonth_in, r)) return r;
  if (!reads.integer(cols.icol_month_out, w.imonth_out, r)) return r;
  if (!reads.integer(cols.icol_id, w.idnumber, r)) return r;
  r.window_read = true;

  if (!dates_valid(w)) {
    r.outcome = Outcome::bad_dates;
    return r;
  }

  cell.domain = 0;
  for (int d = 1; d <= kDomains; ++d) {
    if (cell.bounding_box == text::make_word(kDomainTable[d].name)) {
      cell.domain = d;
      break;
    }
  }
  if (cell.domain == 0) {
    r.outcome = Outcome::bad_domain;
    return r;
  }

  const Domain& dom = kDomainTable[cell.domain];
  if (cell.ix < 1 || cell.ix > dom.nx || cell.iy < 1 || cell.iy > dom.ny) {
    r.outcome = Outcome::outside_cells;
    return r;
  }
  if (store.mask(cell.ix, cell.iy, cell.domain) < 1) {
    r.outcome = Outcome::no_data_cell;
    return r;
  }
  return r;
}

}  // namespace

LocateResult locate_record(const text::FieldList& fields, int count, const RecordColumns& cols,
                           const MonthlyGridStore& store, RecordTargets& t) {
  if (count != cols.nfield_rec) {
    LocateResult r;
    r.outcome = Outcome::corrupt_line;
    return r;
  }
  return locate(ListReads(fields), cols, store, t);
}

LocateResult locate_plain_record(const PlainRecordValues& values, const RecordColumns& cols,
                                 const MonthlyGridStore& store, RecordTargets& t) {
  return locate(PlainReads(values), cols, store, t);
}

void stop_for_record(const LocateResult& r, text::Text line, const RecordTargets& t) {
  using text::diagnostic_line;
  switch (r.outcome) {
    case Outcome::corrupt_line: stop_for_corrupt_line(line, kStopRecordLine.code);
    case Outcome::bad_dates:
      diagnostic_line({"bad dates in record."});
      diagnostic_line({"iyear_in,imonth_in:", t.window.iyear_in, t.window.imonth_in});
      diagnostic_line({"iyear_out,imonth_out:", t.window.iyear_out, t.window.imonth_out});
      text::stop(kStopBadDates.code);
    case Outcome::bad_domain:
      diagnostic_line({"bad domain in record."});
      diagnostic_line({"bounding_box:", t.cell.bounding_box.view()});
      text::stop(kStopBadDomain.code);
    case Outcome::unreadable_field: text::read_failure(r.read_status, r.where);
    case Outcome::located:
    case Outcome::outside_domains:
    case Outcome::outside_cells:
    case Outcome::no_data_cell: break;
  }
  // The record loop hands only stopping outcomes here; any other is a fault
  // of the caller, never of the input.
  text::runtime_error("a record outcome that does not stop the run was taken for a stop");
}

}  // namespace gridmean
