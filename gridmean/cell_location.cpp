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
// of list-directed input.
class ListReads {
 public:
  explicit ListReads(const text::FieldList& fields) : fields_(fields) {}
  text::ReadStatus real(int column, float& target) const { return text::scan_real(fields_.field(column), target); }
  text::ReadStatus integer(int column, std::int32_t& target) const {
    return text::scan_integer(fields_.field(column), target);
  }
  text::ReadStatus word(int column, text::Word& target) const { return text::scan_word(fields_.field(column), target); }

 private:
  const text::FieldList& fields_;
};

// The reads of a plain record line: every value was read beforehand and none
// fails.
class PlainReads {
 public:
  explicit PlainReads(const PlainRecordValues& values) : values_(values) {}
  text::ReadStatus real(int column, float& target) const {
    target = values_.real[column];
    return text::ReadStatus::value;
  }
  text::ReadStatus integer(int column, std::int32_t& target) const {
    target = values_.integer[column];
    return text::ReadStatus::value;
  }
  text::ReadStatus word(int column, text::Word& target) const {
    target = values_.word[column];
    return text::ReadStatus::value;
  }

 private:
  const PlainRecordValues& values_;
};

template <typename Reads>
text::ReadStatus read_planned(const Reads& reads, const PlannedRead& p, RecordTargets& t) {
  switch (p.target) {
    case ReadTarget::latitude: return reads.real(p.column, t.latitude);
    case ReadTarget::longitude: return reads.real(p.column, t.longitude);
    case ReadTarget::ix: return reads.integer(p.column, t.cell.ix);
    case ReadTarget::iy: return reads.integer(p.column, t.cell.iy);
    case ReadTarget::bounding_box: return reads.word(p.column, t.cell.bounding_box);
    case ReadTarget::year_in: return reads.integer(p.column, t.window.iyear_in);
    case ReadTarget::year_out: return reads.integer(p.column, t.window.iyear_out);
    case ReadTarget::month_in: return reads.integer(p.column, t.window.imonth_in);
    case ReadTarget::month_out: return reads.integer(p.column, t.window.imonth_out);
    case ReadTarget::idnumber: return reads.integer(p.column, t.window.idnumber);
  }
  return text::ReadStatus::value;
}

// The planned reads in their order, each into its target; false, with the
// result telling the failed read, at the first that fails.
template <typename Reads>
bool read_all(const Reads& reads, std::span<const PlannedRead> plan, RecordTargets& t, LocateResult& r) {
  for (const PlannedRead& p : plan) {
    const text::ReadStatus s = read_planned(reads, p, t);
    if (!text::is_failure(s)) continue;
    r.outcome = Outcome::unreadable_field;
    r.read_status = s;
    r.failed_column = p.column;
    r.where = std::source_location::current();
    return false;
  }
  return true;
}

bool dates_valid(const RecordWindow& w) {
  return record_year_valid(w.iyear_in) && record_month_valid(w.imonth_in) && record_year_valid(w.iyear_out) &&
         record_month_valid(w.imonth_out);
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

bool record_year_valid(std::int32_t year) { return year >= kRecordYearFirst && year <= kRecordYearLast; }
bool record_month_valid(std::int32_t month) { return month >= 1 && month <= kMonths; }

namespace {

// Every check after the field count, in their fixed order; the targets are
// written read by read, so that a record that stops early leaves the later
// ones as an earlier record left them, whichever reads supply the values.
template <typename Reads>
LocateResult locate(const Reads& reads, const RecordReadPlan& plan, const MonthlyGridStore& store, RecordTargets& t) {
  LocateResult r;
  CellLocation& cell = t.cell;
  RecordWindow& w = t.window;

  if (!read_all(reads, plan.location(), t, r)) return r;
  if (plan.by_latlon()) {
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
  }

  if (!read_all(reads, plan.window(), t, r)) return r;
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

LocateResult locate_record(const text::FieldList& fields, int count, const RecordReadPlan& plan,
                           const MonthlyGridStore& store, RecordTargets& t) {
  if (count != plan.columns().nfield_rec) {
    LocateResult r;
    r.outcome = Outcome::corrupt_line;
    return r;
  }
  return locate(ListReads(fields), plan, store, t);
}

LocateResult locate_plain_record(const PlainRecordValues& values, const RecordReadPlan& plan,
                                 const MonthlyGridStore& store, RecordTargets& t) {
  return locate(PlainReads(values), plan, store, t);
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
