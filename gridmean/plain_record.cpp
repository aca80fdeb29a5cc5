#include "gridmean/plain_record.hpp"

#include <cstring>

#include "text/plain_line.hpp"
#include "text/plain_number.hpp"

namespace gridmean {

namespace {

// A word of which.bb: a letter, then anything but a comma, blank, tab, slash
// or semicolon. Its first 8 characters are the word the list-directed read
// gives (a letter first: neither a quote nor a repeat count).
const char* lex_word(const char* p, const char* end, text::Word& target) {
  if (p == end || !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return nullptr;
  const char* q = p;
  for (; q < end && *q != ','; ++q) {
    if (*q == ' ' || *q == '\t' || *q == '/' || *q == ';') return nullptr;
  }
  target = text::make_word({p, static_cast<std::size_t>(q - p)});
  return q;
}

}  // namespace

PlainRecordLayout::PlainRecordLayout(const RecordColumns& cols) : nfield_(cols.nfield_rec) {
  auto need = [&](int column, Kind kind) {
    if (column < 1 || column > text::kMaxFields || (kind_[column] != Kind::skip && kind_[column] != kind)) {
      usable_ = false;
      return;
    }
    kind_[column] = kind;
  };
  if (cols.by_latlon()) {
    need(cols.icol_lat, Kind::real);
    need(cols.icol_lon, Kind::real);
  } else {
    need(cols.icol_x, Kind::integer);
    need(cols.icol_y, Kind::integer);
    need(cols.icol_bb, Kind::word);
  }
  need(cols.icol_year_in, Kind::integer);
  need(cols.icol_year_out, Kind::integer);
  need(cols.icol_month_in, Kind::integer);
  need(cols.icol_month_out, Kind::integer);
  need(cols.icol_id, Kind::integer);
  if (nfield_ < 2) usable_ = false;
}

bool read_plain_record(text::Text line, const PlainRecordLayout& layout, PlainRecordValues& values) {
  const char* p = line.data;
  const char* const end = p + line.content;
  const int n = layout.nfield();
  for (int k = 1; k <= n; ++k) {
    using Kind = PlainRecordLayout::Kind;
    const Kind kind = k <= text::kMaxFields ? layout.kind(k) : Kind::skip;
    const char* q = nullptr;
    switch (kind) {
      case Kind::skip:
        q = p == end ? nullptr : static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        if (!q && p != end) q = end;
        break;
      case Kind::integer: q = text::plain::lex_integer(p, end, values.integer[k]); break;
      case Kind::real: q = text::plain::lex_real(p, end, values.real[k]); break;
      case Kind::word: q = lex_word(p, end, values.word[k]); break;
    }
    if (!q) return false;
    p = text::after_plain_field(q, end);
    // The header's count of fields, no fewer and no more.
    if (!p || (p == end) != (k == n)) return false;
  }
  return true;
}

}  // namespace gridmean
