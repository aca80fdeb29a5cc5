/*
 * Writes the same rows to a set of parallel files that differ only in the value column they show.
 * open or open_placed fills units_ and files_ in column order, and the row methods then rely on
 * files_[k] belonging to value k of a month. A record is written by start_rows, then the months,
 * then end_lines, with a second end_lines for the blank line. All fields have fixed widths, so the
 * size of a record follows from its number of months alone.
 */
#include "gridmean/series_files.hpp"

#include <string>

#include "text/build_text.hpp"
#include "text/render.hpp"

namespace gridmean {

namespace {

// "id,YY_in,MM_in,YY_out,MM_out,t1,...,t144 "
std::string header_line() {
  // The text ends in a blank, as the data rows do, and header_bytes counts it through size().
  std::string h = "id,YY_in,MM_in,YY_out,MM_out,";
  for (int i = 1; i <= 144; ++i) {
    char digits[3];
    const int w = i < 10 ? 1 : (i < 100 ? 2 : 3);
    text::render_integer(digits, w, i);
    char label[8];
    text::build_text(label, sizeof label, {"t", {digits, static_cast<std::size_t>(w)}});
    if (i > 1) h += ',';
    h.append(text::trim_right({label, sizeof label}));
  }
  h += ' ';
  return h;
}

void put_blank_line_end(text::OutputStream& out) {
  out.put(' ');
  out.end_write(true);
}

}  // namespace

// The value columns start at header field 3, so entry i belongs to field i + 3, and its unit is
// iunit_base plus that field number.
std::vector<std::string> SeriesFileSet::names(const MonthlyGridStore& store) {
  std::vector<std::string> v;
  for (int k = 3; k <= store.nfield; ++k) {
    std::string name(store.hdr.trimmed(k));
    name += ".csv";
    v.push_back(std::move(name));
  }
  return v;
}

std::uint64_t SeriesFileSet::header_bytes() { return header_line().size() + 2; }

// Must agree with what start_rows, the month writers and two calls of end_lines put out. For 12
// months: 32 for the prefix, 12 * 13 for the values and 3 + 3 for the two line ends, 194 bytes in
// all.
std::uint64_t SeriesFileSet::record_bytes(int months) {
  // id (i16), year in (i4), month in (i2), year out (i4), month out (i2)
  // with the four commas; "," and e12.3 a month; " " and CR LF; " " and CR LF.
  constexpr std::uint64_t prefix = 16 + 1 + 4 + 1 + 2 + 1 + 4 + 1 + 2;
  return prefix + static_cast<std::uint64_t>(1 + text::kE12Width) * static_cast<std::uint64_t>(months) + 3 + 3;
}

void SeriesFileSet::open(const MonthlyGridStore& store, const SeriesOpening& opening) {
  const std::string header = header_line();
  const std::vector<std::string> all = names(store);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int unit = iunit_base + 3 + static_cast<int>(i);
    opening.file(unit, all[i], std::source_location::current());
    text::OutputStream& out = text::output(unit);
    out.put(header);
    out.end_write(true);
    units_.push_back(unit);
    files_.push_back(&out);
  }
}

void SeriesFileSet::open_placed(const MonthlyGridStore& store, int folder, int peer, std::uint64_t offset,
                                std::uint64_t bytes, const std::vector<text::FileId>& same) {
  const std::vector<std::string> all = names(store);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int unit = iunit_base + 3 + static_cast<int>(i);
    // A file beyond the end of `same` gets a null identity.
    text::open_stream_placed(unit, folder, all[i], offset, bytes, false, peer, i < same.size() ? &same[i] : nullptr);
    units_.push_back(unit);
    files_.push_back(&text::output(unit));
  }
}

void SeriesFileSet::reserve(std::uint64_t offset, std::uint64_t bytes) {
  for (int unit : units_) text::reserve_stream(unit, offset, bytes);
}

// The first file can speak for the rest because every row method gives all files the same number
// of bytes.
std::uint64_t SeriesFileSet::written() const { return files_.empty() ? 0 : files_.front()->written(); }

void SeriesFileSet::start_rows(const RecordWindow& w) {
  // The five fields and four commas fill these 32 bytes exactly, so a wider field needs a larger
  // buffer and a new prefix in record_bytes.
  char prefix[32];
  char* p = prefix;
  p = text::render_integer(p, 16, w.idnumber);
  *p++ = ',';
  p = text::render_integer(p, 4, w.iyear_in);
  *p++ = ',';
  p = text::render_integer(p, 2, w.imonth_in);
  *p++ = ',';
  p = text::render_integer(p, 4, w.iyear_out);
  *p++ = ',';
  p = text::render_integer(p, 2, w.imonth_out);
  const std::string_view s(prefix, static_cast<std::size_t>(p - prefix));
  for (text::OutputStream* out : files_) {
    out->put(s);
    out->end_write(false);
  }
}

// Months form the outer loop because a month's values lie side by side, so the store is read
// forward. With step 4, file 1 takes values[1], then values[5], then values[9]. Each value is
// rendered straight into the stream's buffer, and the reserved room must cover the comma and the
// full number.
void SeriesFileSet::add_months(const float* values, int months, std::size_t step) {
  text::OutputStream* const* const files = files_.data();
  const std::size_t nfiles = files_.size();
  for (int m = 0; m < months; ++m, values += step) {
    for (std::size_t k = 0; k < nfiles; ++k) {
      text::OutputStream& out = *files[k];
      char* p = out.reserve(1 + text::kE12Width);
      *p = ',';
      out.commit_to(text::render_e12_3(p + 1, values[k]));
      out.end_write(false);
    }
  }
}

void SeriesFileSet::add_kept_months(const float* values, text::E12Code* codes, int months, std::size_t step) {
  text::OutputStream* const* const files = files_.data();
  const std::size_t nfiles = files_.size();
  for (int m = 0; m < months; ++m, values += step, codes += step) {
    for (std::size_t k = 0; k < nfiles; ++k) {
      text::E12Code code = codes[k];
      // The new code is written back through codes, so a later record visiting the same cell and
      // month skips the conversion from the float.
      if (code == 0) codes[k] = code = text::e12_3_code(values[k]);
      text::OutputStream& out = *files[k];
      char* p = out.reserve(1 + text::kE12Width);
      *p = ',';
      out.commit_to(text::render_e12_3_code(p + 1, code));
      out.end_write(false);
    }
  }
}

void SeriesFileSet::end_lines() {
  for (text::OutputStream* out : files_) put_blank_line_end(*out);
}

void SeriesFileSet::flush() {
  for (text::OutputStream* out : files_) out->flush();
}

// Both lists are emptied because open and open_placed append to them; afterwards written() gives
// 0.
void SeriesFileSet::close() {
  for (int unit : units_) text::close_stream(unit);
  units_.clear();
  files_.clear();
}

}  // namespace gridmean
