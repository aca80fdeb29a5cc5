// The records a located line hands on: the cell it lies in and its
// identifier and window of months as read.
#pragma once

#include <cstdint>

#include "text/field_read.hpp"

namespace gridmean {

// A located record's domain (1..3), cell indices and domain name as read.
struct CellLocation {
  std::int32_t domain = 0;
  std::int32_t ix = 0;
  std::int32_t iy = 0;
  text::Word bounding_box;
};

// A record's identifier and its window of months, as read.
struct RecordWindow {
  std::int32_t idnumber = 0;
  std::int32_t iyear_in = 0;
  std::int32_t imonth_in = 0;
  std::int32_t iyear_out = 0;
  std::int32_t imonth_out = 0;
};

}  // namespace gridmean
