#include "explain/rows.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "gridmean/config.hpp"
#include "text/streams.hpp"

namespace explain {

namespace {

// Longest row: 19 digits of the line number, an 11-character identifier,
// the longest verdict, a domain name, two 11-character indices, two
// positions of at most 309 digits, sign, point and decimals, the months,
// the commas, the detail (a column name and a field of 32 characters at
// most, each character doubled at worst, and words) and three counts.
constexpr std::size_t kRowMax = 1024;
constexpr std::size_t kDetailMax = 512;

template <typename Integer>
char* put_integer(char* p, Integer v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// Kilometres with three decimals; "nan", "inf" and "-inf" for the values
// that have no digits.
char* put_km(char* p, double v) {
  if (std::isnan(v)) {
    constexpr std::string_view kNan = "nan";
    for (char c : kNan) *p++ = c;
    return p;
  }
  return std::to_chars(p, p + 330, v, std::chars_format::fixed, 3).ptr;
}

char* put_text(char* p, std::string_view s) {
  for (char c : s) *p++ = c;
  return p;
}

}  // namespace

void write_table_header() {
  text::OutputStream& out = text::output(text::kStdout);
  out.put(
      "line,idnumber,outcome,domain,ix,iy,x_km,y_km,months,detail,months_asked,months_in_period,"
      "months_without_data");
  out.end_write(true);
}

void write_row(std::int64_t line, const Explanation& e, std::string_view detail) {
  text::OutputStream& out = text::output(text::kStdout);
  if (detail.size() > kDetailMax / 2 - 2) detail = detail.substr(0, kDetailMax / 2 - 2);
  char* p = out.reserve(kRowMax + kDetailMax);
  p = put_integer(p, line);
  *p++ = ',';
  if (e.has_idnumber) p = put_integer(p, e.idnumber);
  *p++ = ',';
  p = put_text(p, verdict_name(e.verdict));
  *p++ = ',';
  if (e.has_cell) {
    p = put_text(p, gridmean::kDomainTable[e.domain].name);
    *p++ = ',';
    p = put_integer(p, e.ix);
    *p++ = ',';
    p = put_integer(p, e.iy);
  } else {
    *p++ = ',';
    *p++ = ',';
  }
  *p++ = ',';
  if (e.projected) {
    p = put_km(p, e.x_km);
    *p++ = ',';
    p = put_km(p, e.y_km);
  } else {
    *p++ = ',';
  }
  *p++ = ',';
  if (e.has_months) p = put_integer(p, e.months);
  *p++ = ',';
  if (!detail.empty()) {
    *p++ = '"';
    for (char c : detail) {
      if (c == '"') *p++ = '"';
      *p++ = c;
    }
    *p++ = '"';
  }
  *p++ = ',';
  if (e.has_months) p = put_integer(p, e.months_asked);
  *p++ = ',';
  if (e.has_months) p = put_integer(p, e.months);
  *p++ = ',';
  if (e.has_without_data) p = put_integer(p, e.months_without_data);
  out.commit_to(p);
  out.end_write(true);
}

}  // namespace explain
