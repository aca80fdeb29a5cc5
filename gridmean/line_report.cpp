/*
 * Writes a faulty input line between marks, cut to its content length and right-trimmed, before
 * text::stop ends the run for a corrupt one.
 */
#include "gridmean/line_report.hpp"

#include "text/diagnostic.hpp"
#include "text/run_end.hpp"

namespace gridmean {

void show_line(text::Text line) { text::diagnostic_line({"**", text::trim_right({line.data, line.content}), "**"}); }

void stop_for_corrupt_line(text::Text line, std::string_view code) {
  text::diagnostic_line({"corrupt line in data file. # fields wrong"});
  show_line(line);
  text::stop(code);
}

}  // namespace gridmean
