// Monthly files and record tables shared by the system tests.
#pragma once

#include <cstdio>
#include <string>

#include "e2e/harness.hpp"

namespace sys {

inline const char* const kGridHeader = "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\n";

// Three cells with data in every month (SFBA 36/58, SAC 40/30, LA 136/88)
// and a fourth in odd months only; `nvalues` values per line.
inline std::string monthly_body(int year, int month, int domain, int nvalues) {
  const double v = (year - 2000) * 12 + month;
  auto line = [&](const char* cell, double value) {
    std::string s = cell;
    for (int k = 0; k < nvalues; ++k) {
      char buf[32];
      (void)std::snprintf(buf, sizeof buf, ",%g", value + k);
      s += buf;
    }
    return s + "\n";
  };
  switch (domain) {
    case 1: return line("36,58", v) + (month % 2 ? line("1,1", 7.5) : "");
    case 2: return line("40,30", v * 2);
    default: return line("136,88", v + 0.25);
  }
}

inline void write_store(const e2e::Workdir& w, const std::string& header = "GridX,GridY,pm25") {
  int nvalues = -1;
  for (char c : header) nvalues += c == ',';
  e2e::write_monthly_files(w, header, [nvalues](int y, int m, int d) { return monthly_body(y, m, d, nvalues); });
}

// Record line i of a grid table: mostly located records with windows of
// one to 36 months, and now and then one that is skipped (a cell outside
// its domain, a cell without data, a window outside the loaded period).
inline int format_grid_record(char* buf, std::size_t size, long i) {
  static const char* const cells[] = {"36,58,SFBA", "40,30,SAC", "136,88,LA", "137,88,LA", "5,5,SFBA", "1,1,SFBA"};
  const int year_in = 1999 + static_cast<int>(i % 4);
  const int month_in = 1 + static_cast<int>(i % 12);
  const int year_out = i % 17 == 0 ? 1998 : 2000 + static_cast<int>(i % 3);
  const int month_out = 1 + static_cast<int>((i * 7) % 12);
  return std::snprintf(buf, size, "%ld,%s,%d,%d,%d,%d\n", i, cells[i % 6], year_in, month_in, year_out, month_out);
}

inline std::string grid_record(long i) {
  char buf[96];
  const int n = format_grid_record(buf, sizeof buf, i);
  return std::string(buf, static_cast<std::size_t>(n));
}

inline std::string grid_records(long from, long to) {
  std::string s;
  for (long i = from; i < to; ++i) s += grid_record(i);
  return s;
}

// Right-aligned in 11 characters, as a diagnostic line writes an integer.
inline std::string i11(int v) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "%11d", v);
  return buf;
}

}  // namespace sys
