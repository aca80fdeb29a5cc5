// The record tables for gridmean's standard input:
//  records.csv       idnumber,latitude,longitude,year.in,month.in,year.out,month.out
//                    first a dozen towns at their real coordinates (idnumber
//                    1-4 in SFBA, 5-8 in SAC, 9-12 in LA), then random points
//                    inside and outside the domains, never within 10 m of an edge;
//  records_grid.csv  idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out
//                    random cells of the domains, some with indices beyond them.
// Windows start from 1990 to 2005 and last 1 to 240 months, ending by the
// last record year gridmean accepts (kMaxRecordYear).
#pragma once

#include <cstdint>
#include <string>

namespace sample {

struct RecordSettings {
  std::string out_dir = ".";
  long long records = 1000;
  long long grid_records = 0;  // 0: no grid-path table
  double outside = 0.05;       // share of random records outside every domain
  bool crlf = false;
  std::uint64_t seed = 1;
};

inline constexpr const char* kRecordTable = "records.csv";
inline constexpr const char* kGridRecordTable = "records_grid.csv";

// Writes records.csv, and records_grid.csv when grid_records > 0.
void write_record_tables(const RecordSettings& settings);

}  // namespace sample
