#include "explain/made_box.hpp"

#include "explain/svg.hpp"

namespace explain {

namespace {

using svg::thousands;
using svg::xml_text;

// A word of the command as a POSIX shell reads it back: as it is when it
// holds nothing the shell treats specially, else in single quotes.
std::string shell_word(const std::string& word) {
  constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./=:,+-@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string q = "'";
  for (const char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

void row(std::string& s, std::string_view head, const std::string& cell_html) {
  s += "<tr><th>";
  s += head;
  s += "</th><td>" + cell_html + "</td></tr>\n";
}

}  // namespace

std::string render_made_box(const RunRecord& r) {
  std::string s = "<section id=\"made\" class=\"made\">\n<h2>How this was made</h2>\n<table>\n";
  row(s, "Program", "gridmean-explain " + xml_text(GRIDMEAN_VERSION));
  row(s, "Date (UTC)", xml_text(r.date));
  row(s, "Folder", "<code>" + xml_text(r.folder) + "</code>");
  std::string command;
  for (const std::string& word : r.command) {
    if (!command.empty()) command += ' ';
    command += xml_text(shell_word(word));
  }
  row(s, "Command", "<code>" + command + "</code>");
  for (const auto& [name, value] : r.options) {
    row(s, "Option", "<code>" + xml_text(name) + "</code> = <code>" + xml_text(value) + "</code>");
  }
  row(s, "Record table",
      "standard input: " + thousands(r.table_rows) + " record lines, " + thousands(r.table_bytes) +
          " bytes, SHA-256 <code id=\"table-sha256\">" + r.table_sha256 + "</code>");
  std::uint64_t bytes = 0;
  for (const MonthlyDigest& m : r.monthly) bytes += m.digest.size;
  row(s, "Monthly files", thousands(r.monthly.size()) + " files, " + thousands(bytes) + " bytes");
  s += "</table>\n<details>\n<summary>Each monthly file's size and SHA-256</summary>\n<table class=\"digests\">\n"
       "<tr><th>file</th><th class=\"n\">bytes</th><th>SHA-256</th></tr>\n";
  for (const MonthlyDigest& m : r.monthly) {
    s += "<tr><td>" + xml_text(m.name) + "</td><td class=\"n\">" + std::to_string(m.digest.size) + "</td><td><code>" +
         m.digest.sha256 + "</code></td></tr>\n";
  }
  s += "</table>\n</details>\n<p class=\"note\">gridmean-explain --check with the run's record, in the folder of "
       "the monthly files with the same table on standard input, says whether these inputs are still the same.</p>\n"
       "</section>\n";
  return s;
}

}  // namespace explain
