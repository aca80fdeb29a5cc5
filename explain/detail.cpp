/*
 * Turns the verdict on one record into a short phrase for a person: the column's name, the text or
 * value found there and the limit it broke. The constructor keeps the header's names once;
 * describe then looks them up by 1-based column number, and takes the values from the record's
 * fields and its computed window and cell. The caller's string is cleared first, so it holds one
 * phrase or, where there is nothing to say, stays empty.
 */
#include "explain/detail.hpp"

#include <charconv>

#include "gridmean/config.hpp"
#include "text/field_read.hpp"

namespace explain {

namespace {

// Each phrase starts with a verb because describe puts it straight after the quoted field. The two
// statuses that are not failures fall through to the general wording at the end.
std::string_view read_reason(text::ReadStatus s) {
  using text::ReadStatus;
  switch (s) {
    case ReadStatus::end_of_file: return "is blank";
    case ReadStatus::bad_integer: return "is not a whole number";
    case ReadStatus::integer_overflow: return "is beyond the range of a whole number";
    case ReadStatus::bad_real: return "is not a number";
    case ReadStatus::bad_real_point: return "is not a number: a decimal point without a digit";
    case ReadStatus::bad_string: return "is not a word: a closing quote with more after it";
    case ReadStatus::zero_repeat: return "has a zero repeat count";
    case ReadStatus::repeat_overflow: return "has a repeat count too large";
    case ReadStatus::value:
    case ReadStatus::no_value: break;
  }
  return "cannot be read";
}

void put_number(std::string& out, long long v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room; append takes a range and needs no terminator.
  char b[24];
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// A field's text, as read (leading blanks kept, trailing ones dropped), quoted.
void put_quoted(std::string& out, std::string_view field) {
  out += '\'';
  // Control characters such as a tab become '?'. Without the cast, bytes from 0x80 up would be
  // negative where char is signed, and accented letters would be replaced too.
  for (char c : text::trim_right(field)) out += static_cast<unsigned char>(c) < ' ' ? '?' : c;
  out += '\'';
}

}  // namespace

Detail::Detail(const text::FieldList& header, int count, const gridmean::RecordColumns& cols) : cols_(cols) {
  const int stored = count < text::kMaxFields ? count : text::kMaxFields;
  names_.emplace_back();  // columns count from 1
  for (int k = 1; k <= stored; ++k) names_.emplace_back(header.trimmed(k));
}

void Detail::describe(const gridmean::LocateResult& r, const Explanation& e, const text::FieldList& fields, int count,
                      const gridmean::RecordTargets& t, std::string& out) const {
  out.clear();
  // With 3 names stored the vector has 4 entries, so columns 1 to 3 are found; any other number
  // gives an empty name and the phrase starts at the colon.
  const auto name = [this](int column) -> std::string_view {
    return column > 0 && static_cast<std::size_t>(column) < names_.size()
               ? std::string_view(names_[static_cast<std::size_t>(column)])
               : "";
  };
  switch (e.verdict) {
    case Verdict::unreadable_field:
      // The location tells which read failed, and how.
      out += name(r.failed_column);
      out += ": ";
      put_quoted(out, fields.field(r.failed_column));
      out += ' ';
      out += read_reason(r.read_status);
      return;
    case Verdict::corrupt_line:
      // The count is tested first, so field 1 is looked at only when there is one.
      if (count == 0 || (count == 1 && text::trim_right(fields.field(1)).empty())) {
        out += "a blank line";
        return;
      }
      put_number(out, count);
      out += count == 1 ? " field, the header has " : " fields, the header has ";
      put_number(out, cols_.nfield_rec);
      return;
    case Verdict::bad_dates: {
      const gridmean::RecordWindow& w = t.window;
      const struct {
        int column;
        std::int32_t value;
        bool year;
      } dates[] = {{cols_.icol_year_in, w.iyear_in, true},
                   {cols_.icol_month_in, w.imonth_in, false},
                   {cols_.icol_year_out, w.iyear_out, true},
                   {cols_.icol_month_out, w.imonth_out, false}};
      // Only the first invalid date is reported, in the order of the list above.
      for (const auto& d : dates) {
        const bool valid = d.year ? gridmean::record_year_valid(d.value) : gridmean::record_month_valid(d.value);
        if (valid) continue;
        out += name(d.column);
        out += ": ";
        put_number(out, d.value);
        out += " is outside ";
        put_number(out, d.year ? gridmean::kRecordYearFirst : 1);
        out += "..";
        put_number(out, d.year ? gridmean::kRecordYearLast : gridmean::kMonths);
        return;
      }
      return;
    }
    case Verdict::bad_domain:
      out += name(cols_.icol_bb);
      out += ": ";
      put_quoted(out, fields.field(cols_.icol_bb));
      out += " is not SFBA, SAC or LA";
      return;
    case Verdict::outside_cells: {
      // Must come before the table lookup, which uses the domain number directly as its index.
      if (t.cell.domain < 1 || t.cell.domain > gridmean::kDomains) return;
      const gridmean::Domain& d = gridmean::kDomainTable[t.cell.domain];
      // When both indices are outside, x alone is reported: with nx = 100, ix = 0 and iy = 0 give
      // "0 is outside 1..100". Otherwise y is named without a test of its own, on the strength of
      // the verdict.
      const bool x_outside = t.cell.ix < 1 || t.cell.ix > d.nx;
      out += name(x_outside ? cols_.icol_x : cols_.icol_y);
      out += ": ";
      put_number(out, x_outside ? t.cell.ix : t.cell.iy);
      out += " is outside 1..";
      put_number(out, x_outside ? d.nx : d.ny);
      out += " of ";
      out += d.name;
      return;
    }
    default: return;
  }
}

}  // namespace explain
