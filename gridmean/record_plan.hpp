// The record read plan: which column of a record line is read, as what kind
// of value and into which target, in the order gridmean reads them. For a
// table located by latitude and longitude: latitude and longitude (reals);
// for one located by cell: GridX and GridY (integers) and which.bb (a word);
// then, for either, year.in, year.out, month.in, month.out and idnumber
// (integers). The projection and the domains come between the location's
// reads and the window's, so a point outside every domain reads no window.
//
// The plan is made once from the record header's columns. Cell location
// walks it, the plain reader of record lines takes from it what kind each
// column holds, and a read that fails is reported by its column.
#pragma once

#include <cstdint>
#include <span>

#include "gridmean/record_columns.hpp"

namespace gridmean {

enum class ReadKind : std::uint8_t { integer, real, word };

enum class ReadTarget : std::uint8_t {
  latitude,
  longitude,
  ix,
  iy,
  bounding_box,
  year_in,
  year_out,
  month_in,
  month_out,
  idnumber,
};

struct PlannedRead {
  int column;  // 1.., as in RecordColumns
  ReadKind kind;
  ReadTarget target;
};

class RecordReadPlan {
 public:
  explicit RecordReadPlan(const RecordColumns& cols);

  const RecordColumns& columns() const { return cols_; }
  bool by_latlon() const { return cols_.by_latlon(); }

  // The location's reads (two for a point, three for a cell), then the
  // window's five; all of them in order.
  std::span<const PlannedRead> location() const { return {reads_, location_reads_}; }
  std::span<const PlannedRead> window() const { return {reads_ + location_reads_, kWindowReads}; }
  std::span<const PlannedRead> all() const { return {reads_, location_reads_ + kWindowReads}; }

 private:
  static constexpr std::size_t kWindowReads = 5;
  RecordColumns cols_;
  PlannedRead reads_[3 + kWindowReads] = {};
  std::size_t location_reads_ = 0;
};

}  // namespace gridmean
