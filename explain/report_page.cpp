/*
 * Builds the HTML of a report as one string, appended from top to bottom, and leaves writing it to
 * the caller. A normal run goes through render_report, which takes outcome totals from the Tally
 * and the finer counts, means and example lines from the Report; a run that stops at the record
 * header gets the short page of render_header_failure. Both put their content between open_page
 * and close_page. Column names, reasons and diagnosis lines pass through xml_text, while the map,
 * the made box, verdict names and bar labels go in unescaped, so these must already be valid
 * markup.
 */
#include "explain/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "explain/svg.hpp"
#include "gridmean/config.hpp"

namespace explain {

namespace {

using svg::thousands;
using svg::xml_text;

constexpr std::string_view kStyle =
    "body{font-family:'DejaVu Sans',Helvetica,Arial,sans-serif;margin:2em auto;max-width:75em;padding:0 1em;"
    "color:#111;line-height:1.4}"
    "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}"
    "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".swatch{display:inline-block;width:.8em;height:.8em;border:1px solid #333;margin-right:.4em;"
    "vertical-align:middle}"
    "svg{max-width:100%;height:auto}pre{background:#f6f6f6;padding:.6em;overflow-x:auto}"
    ".note{color:#555;font-size:.9em}"
    ".made{border:1px solid #999;border-radius:.3em;padding:0 1em .5em;margin-top:2em;background:#fafafa}"
    ".made h2{margin-top:.6em}.made code{word-break:break-all}";

void open_page(std::string& s) {
  s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<title>gridmean-explain report</title>\n<style>";
  s += kStyle;
  s += "</style>\n</head>\n<body>\n<h1>gridmean-explain report</h1>\n";
  s += "<p class=\"note\">Written by gridmean-explain " GRIDMEAN_VERSION
       ": what gridmean does with every record line of the table. "
       "This page needs nothing else: no network, no script.</p>\n";
}

void close_page(std::string& s) { s += "</body>\n</html>\n"; }

// Gives the percentage with one decimal, so 1 of 3 becomes "33.3%". A run without record lines has
// a total of zero; the empty text then leaves the cell blank instead of printing the result of
// 0/0.
std::string share(std::uint64_t n, std::uint64_t total) {
  if (total == 0) return "";
  char b[32];
  (void)std::snprintf(b, sizeof b, "%.1f%%", 100.0 * static_cast<double>(n) / static_cast<double>(total));
  return b;
}

void swatch(std::string& s, const VerdictKind& k) {
  s += "<span class=\"swatch\" style=\"background:";
  s += k.colour;
  s += "\"></span>";
}

void overview(std::string& s, const Tally& tally) {
  std::uint64_t records = 0;
  // The number of record lines is the sum over the verdicts, so the shares in the table below
  // refer to exactly the lines that were tallied.
  for (const VerdictKind& k : kVerdictKinds) records += tally.count(k.verdict);
  s += "<h2 id=\"overview\">Overview</h2>\n<p><span id=\"records\" data-count=\"";
  // The data-count attributes hold plain digits and the visible text the grouped form, so a
  // program reading the page need not undo the grouping.
  s += std::to_string(records);
  s += "\">" + thousands(records) + "</span> record lines, <span id=\"located\" data-count=\"" +
       std::to_string(tally.count(Verdict::located)) + "\">" + thousands(tally.count(Verdict::located)) +
       "</span> located.";
  s += tally.any_stop() ? " <strong>gridmean would stop at some of them.</strong>" : "";
  s += "</p>\n<table id=\"outcomes\">\n<tr><th>outcome</th><th class=\"n\">records</th><th class=\"n\">share</th>"
       "<th>what gridmean does</th></tr>\n";
  // Every verdict gets a row here, also one with a count of zero, unlike the later tables, which
  // drop outcomes that did not occur.
  for (const VerdictKind& k : kVerdictKinds) {
    const std::uint64_t n = tally.count(k.verdict);
    s += "<tr data-outcome=\"";
    s += k.name;
    s += "\"><td>";
    swatch(s, k);
    s += k.name;
    s += "</td><td class=\"n count\" data-count=\"" + std::to_string(n) + "\">" + thousands(n) +
         "</td><td class=\"n\">" + share(n, records) + "</td><td>";
    s += k.meaning;
    s += "</td></tr>\n";
  }
  s += "</table>\n";
}

// A bar chart as inline SVG: one bar per entry, its <title> naming it.
struct Bar {
  std::string label;  // hover text, XML already
  std::uint64_t count;
};

// Draws into a fixed 640 by 200 frame whose axes are written as literal coordinates: x from 50 to
// 630, y from 10 to 160. These follow from the constants (160 is kHeight - kBottom, 630 is kWidth
// - 10), so a change to a constant needs the same change in the literals. The three labels under
// the axis are only placed, at its left, middle and right; the caller makes them match the bars.
void bar_chart(std::string& s, std::string_view id, const std::vector<Bar>& bars, std::string_view left,
               std::string_view middle, std::string_view right, std::string_view axis) {
  constexpr double kWidth = 640, kHeight = 200, kLeft = 50, kBottom = 40, kTop = 10;
  // Starting at 1 keeps the height's divisor above zero when there are no bars or all counts are
  // zero.
  std::uint64_t most = 1;
  for (const Bar& b : bars) most = std::max(most, b.count);
  // The plot is 640 - 50 - 10 = 580 units wide; with 29 bars each gets a step of 20.
  const double plot = kWidth - kLeft - 10, step = bars.empty() ? plot : plot / static_cast<double>(bars.size());
  s += "<svg id=\"";
  s += id;
  s += "\" width=\"640\" height=\"200\" viewBox=\"0 0 640 200\" font-size=\"11\" "
       "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" role=\"img\">\n";
  s += "<line x1=\"50\" y1=\"160\" x2=\"630\" y2=\"160\" stroke=\"#333\"/>\n"
       "<line x1=\"50\" y1=\"10\" x2=\"50\" y2=\"160\" stroke=\"#333\"/>\n";
  svg::text_at(s, kLeft - 4, kTop + 8, 10, thousands(most), "text-anchor=\"end\"");
  svg::text_at(s, kLeft - 4, kHeight - kBottom, 10, "0", "text-anchor=\"end\"");
  s += "<g fill=\"#4a7ab5\">\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // An empty bar draws nothing but keeps its slot, since positions come from the index.
    if (bars[i].count == 0) continue;
    // The tallest bar fills the 150 units between the top margin and the axis. A bar with half its
    // count is 75 high and starts at y = 200 - 40 - 75 = 85, because y grows downwards in SVG.
    const double h = (kHeight - kBottom - kTop) * static_cast<double>(bars[i].count) / static_cast<double>(most);
    s += "<rect";
    // Half a unit on either side separates neighbouring bars; the lower limit of 0.5 keeps bars
    // visible when there are so many that the step shrinks to about one unit.
    svg::put_box(s, kLeft + step * static_cast<double>(i) + 0.5, kHeight - kBottom - h, std::max(step - 1.0, 0.5), h);
    s += " data-count=\"" + std::to_string(bars[i].count) + "\"><title>" + bars[i].label + ": " +
         thousands(bars[i].count) + "</title></rect>\n";
  }
  s += "</g>\n";
  svg::text_at(s, kLeft, kHeight - kBottom + 14, 10, left);
  svg::text_at(s, kLeft + plot / 2, kHeight - kBottom + 14, 10, middle, "text-anchor=\"middle\"");
  svg::text_at(s, kLeft + plot, kHeight - kBottom + 14, 10, right, "text-anchor=\"end\"");
  svg::text_at(s, kLeft + plot / 2, kHeight - 6, 11, axis, "text-anchor=\"middle\"");
  s += "</svg>\n";
}

}  // namespace

std::string render_report(const Report& report, const Tally& tally, std::string_view map_svg,
                          std::string_view made_box) {
  std::string s;
  // Only spares reallocations: room for the map, often the largest part, plus 64 KiB for the rest.
  // A longer page still grows as needed.
  s.reserve(map_svg.size() + (64u << 10));
  open_page(s);
  overview(s, tally);

  s += "<h2 id=\"map\">Where the records land</h2>\n<p class=\"note\">No square stands for fewer records than "
       "--min-count; with --min-count 1, a mark per record, whose hover text names it.</p>\n";
  s += map_svg;

  // Outcomes by domain and by year, over the outcomes that occur.
  std::vector<int> shown;
  for (int k = 0; k < kVerdicts; ++k) {
    if (tally.count(kVerdictKinds[k].verdict) != 0) shown.push_back(k);
  }
  const auto table_head = [&](std::string_view id, std::string_view first) {
    s += "<table id=\"";
    s += id;
    s += "\">\n<tr><th>";
    s += first;
    s += "</th>";
    for (const int k : shown) {
      s += "<th class=\"n\">";
      swatch(s, kVerdictKinds[k]);
      s += kVerdictKinds[k].name;
      s += "</th>";
    }
    s += "</tr>\n";
  };
  const auto table_row = [&](std::string_view label, const Report::Counts& c) {
    s += "<tr><td>";
    s += label;
    s += "</td>";
    for (const int k : shown) s += "<td class=\"n\">" + thousands(c[static_cast<std::size_t>(k)]) + "</td>";
    s += "</tr>\n";
  };
  const auto any = [](const Report::Counts& c) {
    return std::any_of(c.begin(), c.end(), [](std::uint64_t n) { return n != 0; });
  };
  s += "<h2 id=\"by-domain\">Outcomes by domain</h2>\n<p class=\"note\">The domain of the cell found; "
       "records without a cell (outside every domain, outside the domain's cells, not read) are counted apart.</p>\n";
  table_head("domains", "domain");
  // Domains are numbered from 1; entry 0 of by_domain gathers the records without a cell and
  // becomes the last row.
  for (int d = 1; d <= gridmean::kDomains; ++d)
    table_row(gridmean::kDomainTable[d].name, report.by_domain()[static_cast<std::size_t>(d)]);
  table_row("no cell", report.by_domain()[0]);
  s += "</table>\n";
  s += "<h2 id=\"by-year\">Outcomes by year</h2>\n<p class=\"note\">The year the window starts (year.in), as "
       "read.</p>\n";
  table_head("years", "year.in");
  // The last two entries of by_year are not single years: the one before last counts years outside
  // kFirstYear to kLastYear, the last counts windows that were not read. Writing the bound as y +
  // 2 < size() keeps them out without subtracting from an unsigned size. Years without records get
  // no row.
  for (std::size_t y = 0; y + 2 < report.by_year().size(); ++y) {
    if (any(report.by_year()[y]))
      table_row(std::to_string(Report::kFirstYear + static_cast<int>(y)), report.by_year()[y]);
  }
  if (any(report.by_year()[report.by_year().size() - 2])) {
    table_row("before " + std::to_string(Report::kFirstYear) + " or after " + std::to_string(Report::kLastYear),
              report.by_year()[report.by_year().size() - 2]);
  }
  if (any(report.by_year().back())) table_row("window not read", report.by_year().back());
  s += "</table>\n";

  // The window means of the located records.
  const std::string_view column = report.store().hdr.trimmed(report.column() + 2);
  s += "<h2 id=\"means\">Window means of " + xml_text(column) + "</h2>\n";
  // This test must come before the two scans below: they have no bound of their own and end only
  // at a fine bin that is not zero.
  if (report.means() == 0) {
    s += "<p>No located record has a finite mean.</p>\n";
  } else {
    int first = 0, last = Report::kFineBins - 1;
    while (report.fine()[static_cast<std::size_t>(first)] == 0) ++first;
    while (report.fine()[static_cast<std::size_t>(last)] == 0) --last;
    // Groups the used fine bins so that at most 30 bars result; the division rounds up. With first
    // 10 and last 100 there are 91 bins, the width is 120 / 30 = 4, and 23 bars cover them.
    const int width = std::max(1, (last - first + 30) / 30);
    // The lower edge of a fine bin in the units of the mean; edge(kFineBins) is hi() itself.
    const auto edge = [&](int fine) { return report.lo() + (report.hi() - report.lo()) * fine / Report::kFineBins; };
    std::vector<Bar> bars;
    for (int b = first; b <= last; b += width) {
      std::uint64_t n = 0;
      // The last group may reach past the final fine bin, so its sum and its label are both cut at
      // kFineBins.
      for (int f = b; f < std::min(b + width, Report::kFineBins); ++f) n += report.fine()[static_cast<std::size_t>(f)];
      bars.push_back(
          {svg::value_text(edge(b)) + " to " + svg::value_text(edge(std::min(b + width, Report::kFineBins))), n});
    }
    // The end of the last whole group, which can lie beyond last and beyond kFineBins.
    const int end = first + width * static_cast<int>(bars.size());
    s += "<p>" + thousands(report.means()) + " located records, the mean of " + xml_text(column) +
         " over each one's window inside 2000-01 .. 2002-12, as gridmean computes it.</p>\n";
    bar_chart(s, "means-histogram", bars, svg::value_text(edge(first)), svg::value_text(edge((first + end) / 2)),
              svg::value_text(edge(std::min(end, Report::kFineBins))), "window mean of " + xml_text(column));
  }
  if (report.not_finite() != 0)
    s += "<p>" + thousands(report.not_finite()) + " located records have a mean that is not finite.</p>\n";

  std::uint64_t with_months = 0;
  std::vector<Bar> months;
  // Runs up to and including kMonthsMax, since 0 months is a bar of its own.
  for (int m = 0; m <= Report::kMonthsMax; ++m) {
    with_months += report.months()[static_cast<std::size_t>(m)];
    months.push_back(
        {std::to_string(m) + (m == 1 ? " month" : " months"), report.months()[static_cast<std::size_t>(m)]});
  }
  s += "<h2 id=\"months\">Months inside the period</h2>\n<p>" + thousands(with_months) +
       " records whose window was read with valid dates, by the number of its months inside 2000-01 .. 2002-12 "
       "(0: gridmean writes nothing for it).</p>\n";
  bar_chart(s, "months-histogram", months, "0", "18", "36", "months of the window inside the period");

  // The first lines of every outcome but located.
  s += "<h2 id=\"lines\">Lines without a row</h2>\n";
  bool none = true;
  // Starts at 1 because entry 0 is the located outcome, which has no lines to explain.
  for (int k = 1; k < kVerdicts; ++k) {
    const VerdictKind& kind = kVerdictKinds[k];
    const std::uint64_t n = tally.count(kind.verdict);
    if (n == 0) continue;
    none = false;
    const std::vector<Report::Example>& lines = report.examples()[static_cast<std::size_t>(k)];
    s += "<h3 id=\"lines-";
    s += kind.name;
    s += "\">";
    swatch(s, kind);
    s += kind.name;
    // The report keeps a limited number of examples per outcome, so the heading gives both numbers
    // when some were left out, such as "the first 20 of 1,500" in form, and the count alone
    // otherwise.
    s += n > lines.size() ? ": the first " + std::to_string(lines.size()) + " of " + thousands(n) : ": " + thousands(n);
    s += "</h3>\n<table class=\"lines\" data-outcome=\"";
    s += kind.name;
    s += "\">\n<tr><th class=\"n\">line</th><th class=\"n\">idnumber</th><th>reason</th></tr>\n";
    for (const Report::Example& e : lines) {
      // A line whose identifier could not be read gets an empty cell rather than a leftover or
      // zero number.
      s += "<tr><td class=\"n\">" + std::to_string(e.line) + "</td><td class=\"n\">" +
           (e.has_idnumber ? std::to_string(e.idnumber) : std::string()) + "</td><td>" + xml_text(e.reason) +
           "</td></tr>\n";
    }
    s += "</table>\n";
  }
  if (none) s += "<p>Every record line is located.</p>\n";
  s += made_box;
  close_page(s);
  return s;
}

std::string render_header_failure(std::string_view diagnosis) {
  std::string s;
  open_page(s);
  s += "<h2 id=\"overview\">Overview</h2>\n<p><strong>gridmean stops at the record header:</strong> "
       "no record line is read.</p>\n<h2 id=\"header\">The record header</h2>\n<pre id=\"diagnosis\">";
  // Escapes the diagnosis line by line and ends each with a line feed. A last line without one is
  // still written: find gives npos, substr takes the rest and remove_prefix empties the view,
  // which ends the loop. A closing line feed adds no extra blank line.
  while (!diagnosis.empty()) {
    const std::size_t end = diagnosis.find('\n');
    s += xml_text(diagnosis.substr(0, end));
    s += '\n';
    diagnosis.remove_prefix(end == std::string_view::npos ? diagnosis.size() : end + 1);
  }
  s += "</pre>\n";
  close_page(s);
  return s;
}

}  // namespace explain
