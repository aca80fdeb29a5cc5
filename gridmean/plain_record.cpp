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

PlainRecordLayout::PlainRecordLayout(const RecordReadPlan& plan) : nfield_(plan.columns().nfield_rec) {
  for (const PlannedRead& p : plan.all()) {
    const Kind kind = p.kind == ReadKind::integer ? Kind::integer : p.kind == ReadKind::real ? Kind::real : Kind::word;
    if (p.column < 1 || p.column > text::kMaxFields || (kind_[p.column] != Kind::skip && kind_[p.column] != kind)) {
      usable_ = false;
      continue;
    }
    kind_[p.column] = kind;
  }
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
