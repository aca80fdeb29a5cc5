#include "explain/header_check.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "text/fields.hpp"

namespace explain {

namespace {

constexpr std::string_view kPrefix = "gridmean-explain: ";

// The names gridmean looks for, in the groups it needs them.
constexpr std::string_view kGrid[] = {"GridX", "GridY", "which.bb"};
// Read in step with the window array in diagnose_header: both must keep this order.
constexpr std::string_view kWindow[] = {"year.in", "month.in", "year.out", "month.out"};
constexpr std::string_view kId = "idnumber";

// Usual short forms of the needed names.
struct Alias {
  std::string_view alias, name;
};
// These lie too far from the full names for the edit distance to find them: 'lat' is five
// insertions from 'latitude'. They are in lower case because they are compared with what bare_name
// returns.
constexpr Alias kAliases[] = {
    {"lat", "latitude"}, {"lon", "longitude"}, {"long", "longitude"}, {"lng", "longitude"}, {"id", "idnumber"}};

// Keeps empty parts: 'a,,b' gives three, and an empty string gives one empty part, so the result
// is never empty. Positions in a header and in a record therefore stay comparable.
std::vector<std::string_view> split_at(std::string_view s, char delimiter) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = s.find(delimiter);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A field without surrounding blanks and double quotes.
std::string_view strip(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '"')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '"')) field.remove_suffix(1);
  return field;
}

// A field as a name to compare: stripped, in lower case.
std::string bare_name(std::string_view field) {
  std::string s(strip(field));
  // std::tolower is undefined for negative values, so the char goes through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The field holds a name that gridmean takes for a column.
bool holds_needed_name(std::string_view field) {
  // The name may stand anywhere in the field, but its case must match: 'my.latitude' passes,
  // 'Latitude' does not and so stays open to a hint.
  for (std::string_view n : {"GridX", "GridY", "year.in", "year.out", "month.in", "month.out", "idnumber", "which.bb",
                             "latitude", "longitude"}) {
    if (field.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
  // column 0 are pure insertions and deletions; each other entry builds on shorter prefixes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Neighbours in swapped order cost one edit instead of two substitutions: 'lattiude' is 1
      // away from 'latitude'.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Both limits are inclusive; an empty text passes only with min 0.
bool is_digits(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 2000-03-15 or 03/15/2000 (a time may follow after a blank or a T).
bool looks_like_date(std::string_view value) {
  std::string v = bare_name(value);
  if (!v.empty() && v.back() == '\r') v.pop_back();
  // bare_name has already turned a T into a small t. The cut comes before the splitting because
  // the parts are views into v: '2000-03-15T10:30' becomes '2000-03-15'. The tests below count
  // digits and do not consult the calendar.
  const std::size_t cut = v.find_first_of(" t");
  if (cut != std::string::npos) v.resize(cut);
  const std::vector<std::string_view> dash = split_at(v, '-');
  if (dash.size() == 3 && is_digits(dash[0], 4, 4) && is_digits(dash[1], 1, 2) && is_digits(dash[2], 1, 2)) return true;
  const std::vector<std::string_view> slash = split_at(v, '/');
  return slash.size() == 3 && is_digits(slash[0], 1, 2) && is_digits(slash[1], 1, 2) && is_digits(slash[2], 4, 4);
}

// A name such as date, start_date, end, begin.date.
bool named_like_date(std::string_view name) {
  // Expects lower case, as bare_name gives it. 'date' counts anywhere in the name, the other words
  // only when they stand alone: 'trip_end' matches, 'weekend' does not.
  if (name.find("date") != std::string_view::npos) return true;
  std::string words(name);
  for (char& c : words) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = ' ';
  }
  for (std::string_view w : split_at(words, ' ')) {
    if (w == "start" || w == "end" || w == "begin" || w == "stop") return true;
  }
  return false;
}

// True when the header split at `delimiter` names every needed column.
bool splits_into_names(std::string_view header, std::string_view delimiter) {
  // The one buffer is shared by all calls, so two threads must not be in here at once.
  static text::FieldList fields;
  text::DelimiterNumbers numbers;
  int count = 0;
  text::parse(header, delimiter, count, numbers, fields);
  gridmean::RecordColumns cols;
  // More than one field is required, so a header that the delimiter does not divide is never
  // reported as separated by it.
  return count > 1 && gridmean::find_columns(fields, count, cols) == gridmean::ColumnsCheck::ok;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "'" : ", '") + n + "'";
  return s;
}

}  // namespace

std::string r_date_conversion(std::string_view start, std::string_view end) {
  const std::string s(start), e(end);
  // POSIXlt counts years from 1900 and months from 0: March 2000 is held as year 100 and mon 2,
  // hence the two additions.
  return "s <- as.POSIXlt(d$" + s + "); e <- as.POSIXlt(d$" + e +
         "); d$year.in <- s$year + 1900; d$month.in <- s$mon + 1; d$year.out <- e$year + 1900; d$month.out <- e$mon + "
         "1";
}

std::string pandas_date_conversion(std::string_view start, std::string_view end) {
  const std::string s(start), e(end);
  return "s, e = pd.to_datetime(d[\"" + s + "\"]), pd.to_datetime(d[\"" + e +
         "\"]); d[\"year.in\"], d[\"month.in\"], d[\"year.out\"], d[\"month.out\"] = s.dt.year, s.dt.month, "
         "e.dt.year, e.dt.month";
}

std::string diagnose_header(std::string_view header, std::string_view first_record, gridmean::ColumnsCheck check,
                            const gridmean::RecordColumns& cols) {
  using gridmean::ColumnsCheck;
  while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  std::string out;
  const auto line = [&out](const std::string& text) {
    out += kPrefix;
    out += text;
    out += '\n';
  };
  line("the record header lacks columns that gridmean needs: gridmean stops there (STOP " +
       std::string(gridmean::stop_code(check).code) + ")");

  const std::vector<std::string_view> raw = split_at(header, ',');
  const std::vector<std::string> shown(raw.begin(), raw.end());
  line("header fields (" + std::to_string(raw.size()) + "): " + quoted_list(shown));

  // What is missing, group by group.
  std::vector<std::string> missing;
  const bool lat = cols.icol_lat != 0, lon = cols.icol_lon != 0;
  const bool gx = cols.icol_x != 0, gy = cols.icol_y != 0, bb = cols.icol_bb != 0;
  std::vector<std::string_view> sought;  // names whose absence a field may explain
  if (!(lat && lon) && !(gx && gy && bb)) {
    if ((lat || lon) || !(gx || gy || bb)) {
      if (!lat) missing.emplace_back("latitude"), sought.push_back("latitude");
      if (!lon) missing.emplace_back("longitude"), sought.push_back("longitude");
    }
    if (gx || gy || bb) {
      if (!(lat || lon)) missing.clear(), sought.clear();
      if (!gx) missing.emplace_back("GridX"), sought.push_back("GridX");
      if (!gy) missing.emplace_back("GridY"), sought.push_back("GridY");
      if (!bb) missing.emplace_back("which.bb"), sought.push_back("which.bb");
    } else if (!(lat || lon)) {
      missing.back() += " (or GridX, GridY and which.bb)";
      sought.insert(sought.end(), std::begin(kGrid), std::end(kGrid));
    }
  }
  const int window[] = {cols.icol_year_in, cols.icol_month_in, cols.icol_year_out, cols.icol_month_out};
  bool window_missing = false;
  for (int k = 0; k < 4; ++k) {
    if (window[k] != 0) continue;
    missing.emplace_back(kWindow[k]);
    sought.push_back(kWindow[k]);
    window_missing = true;
  }
  if (cols.icol_id == 0) missing.emplace_back(kId), sought.push_back(kId);
  std::string list;
  for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
  line("missing: " + list);

  // Why, where it can be told.
  if (splits_into_names(header, ";")) line("semicolon-separated? gridmean reads commas only");
  if (splits_into_names(header, "\t")) line("tab-separated? gridmean reads commas only");

  std::vector<std::string_view> hinted;
  for (std::string_view name : sought) {
    const std::string want = bare_name(name);
    for (std::string_view f : raw) {
      const std::string have = bare_name(f);
      if (have.empty() || holds_needed_name(f)) continue;
      bool near = edit_distance(have, want) <= (want.size() >= 7 ? 2u : 1u);
      for (const Alias& a : kAliases) near = near || (a.name == name && have == a.alias);
      if (!near) continue;
      std::string hint = "'";
      hint.append(f).append("': did you mean '").append(name).append("'?");
      line(hint);
      hinted.push_back(f);
    }
  }

  if (window_missing) {
    const std::vector<std::string_view> values = split_at(first_record, ',');
    std::vector<std::string> dates;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      const std::string name = bare_name(raw[k]);
      const bool value_date = k < values.size() && looks_like_date(values[k]);
      if (std::find(hinted.begin(), hinted.end(), raw[k]) != hinted.end()) continue;
      if (named_like_date(name) || value_date) dates.emplace_back(raw[k]);
    }
    if (!dates.empty()) {
      line(
          quoted_list(dates) + (dates.size() == 1 ? " looks" : " look") +
          " like dates: gridmean takes a window as four columns of whole numbers, year.in,month.in,year.out,month.out");
      const std::string_view start = dates.size() >= 2 ? strip(dates[0]) : "start";
      const std::string_view end = dates.size() >= 2 ? strip(dates[1]) : "end";
      line("in R:      " + r_date_conversion(start, end));
      line("in pandas: " + pandas_date_conversion(start, end));
    }
  }
  line("no verdicts written");
  return out;
}

}  // namespace explain
