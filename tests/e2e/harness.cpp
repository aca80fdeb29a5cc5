/*
 * Writes the monthly input files for a run and builds the text that its output is compared with.
 * The writer and the expected progress lines walk year, month and domain in the same nesting, so
 * the domain changes fastest in both.
 */
#include "e2e/harness.hpp"

#include <cstdio>

namespace e2e {

std::string monthly_name(int year, int month, int domain) {
  // Domains count from 1, so the empty first entry keeps the index direct: (2001, 7, 2) gives
  // PM_Jorv_SAC1KM.200107.csv.
  static const char* names[] = {"", "SFBA", "SAC", "LA"};
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "PM_Jorv_%s1KM.%04d%02d.csv", names[domain], year, month);
  return buf;
}

void write_monthly_files(const Workdir& w, std::string_view header,
                         const std::function<std::string(int, int, int)>& body) {
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 3; ++d) {
        std::string content(header);
        content += '\n';
        // An empty function, as made from nullptr, leaves the file with its header alone.
        if (body) content += body(y, m, d);
        w.write(monthly_name(y, m, d), content);
      }
}

std::string load_lines(int nfield) {
  std::string s;
  bool first = true;
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 3; ++d) {
        s += " reading file:" + monthly_name(y, m, d) + "\r\n";
        if (first) {
          char buf[32];
          (void)std::snprintf(buf, sizeof buf, " nfield3: %11d\r\n", nfield);
          s += buf;
          first = false;
        }
      }
  return s;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s.append(l);
    s += "\r\n";
  }
  return s;
}

}  // namespace e2e
