/*
 * Turns the result of locating one record into its explanation. The outcome is first mapped to a
 * verdict of the same name, then the month and cell columns are filled as far as the line was
 * read. The month count comes last into play, splitting located records with no month to visit
 * into two verdicts.
 */
#include "explain/verdict.hpp"

#include "gridmean/window_mean.hpp"

namespace explain {

namespace {

Verdict from_outcome(gridmean::Outcome o) {
  using gridmean::Outcome;
  switch (o) {
    case Outcome::located: return Verdict::located;
    case Outcome::outside_domains: return Verdict::outside_domains;
    case Outcome::outside_cells: return Verdict::outside_cells;
    case Outcome::no_data_cell: return Verdict::no_data_cell;
    case Outcome::corrupt_line: return Verdict::corrupt_line;
    case Outcome::bad_dates: return Verdict::bad_dates;
    case Outcome::bad_domain: return Verdict::bad_domain;
    case Outcome::unreadable_field: return Verdict::unreadable_field;
  }
  // The switch has no default, so a compiler can warn of an outcome left out; this return covers
  // values outside the enumeration.
  return Verdict::unreadable_field;
}

bool reversed(const gridmean::RecordWindow& w) {
  // Puts both ends on one scale of months: 2001-12 is 24024 and 2002-01 is 24025. Equal ends are
  // not reversed.
  return w.iyear_out * 12 + w.imonth_out < w.iyear_in * 12 + w.imonth_in;
}

}  // namespace

Explanation explain_record(const gridmean::LocateResult& r, const gridmean::RecordTargets& t,
                           const gridmean::MonthlyGridStore& store) {
  Explanation e;
  e.verdict = from_outcome(r.outcome);
  e.has_idnumber = r.window_read;
  e.idnumber = t.window.idnumber;
  e.projected = r.projected;
  e.x_km = r.x_km;
  e.y_km = r.y_km;
  // Past the date check the window can be clipped; the window verdicts
  // apply only to a record that passed every other check.
  e.has_months = r.window_read && r.outcome != gridmean::Outcome::bad_dates;
  gridmean::WindowSpan span;
  if (e.has_months) {
    span = gridmean::clip_window(t.window);
    e.months = span.months;
    e.months_asked = gridmean::months_asked(t.window);
  }
  if (r.outcome == gridmean::Outcome::located || r.outcome == gridmean::Outcome::no_data_cell) {
    e.has_cell = true;
    e.domain = t.cell.domain;
    e.ix = t.cell.ix;
    e.iy = t.cell.iy;
    e.has_without_data = e.has_months;
    // A cell that no file lists has no data in any month.
    if (e.has_months) e.months_without_data = gridmean::months_without_data(store, t.cell, span);
  }
  // Only a located verdict is replaced, so a skip or stop keeps its name. Reversal is tested first
  // and wins for a reversed window outside the period.
  if (e.verdict == Verdict::located && e.months == 0) {
    e.verdict = reversed(t.window) ? Verdict::window_reversed : Verdict::window_outside_period;
  }
  return e;
}

}  // namespace explain
