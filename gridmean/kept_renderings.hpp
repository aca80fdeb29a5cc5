// Kept renderings of the monthly values, for the series rows.
//
// A series row is "," and the e12.3 text of one value per visited month, and
// the same cell, month and column is written again for every record located
// in that cell. The first time a record needs a cell, the 13-byte fields
// ",   0.167E+02" of all 36 months and every value column of that cell are
// rendered into a slot of an arena; later records of the cell copy them.
// The text depends on the value alone, so a kept field is byte for byte what
// rendering the value again would give (values at the floor, months no file
// listed (0.0), NaN and infinities alike).
//
// The arena is sized once for the run: one slot per cell that has data, but
// never more than a bound (kKeptBound bytes). Memory is only touched as cells
// are first needed. When the slots are used up, cells without one get no
// text (nullptr) and their records render as before. Nothing is allocated
// after create.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridmean {

// Bytes of one kept field: "," and e12.3.
inline constexpr std::size_t kKeptField = 13;
// The arena's upper bound, bytes (48 MiB).
inline constexpr std::size_t kKeptBound = std::size_t{48} << 20;

class KeptRenderings {
 public:
  KeptRenderings() = default;
  ~KeptRenderings();
  KeptRenderings(const KeptRenderings&) = delete;
  KeptRenderings& operator=(const KeptRenderings&) = delete;

  // Makes room for min(cells_with_data, bound / slot size) slots of
  // months x nvalues fields, indexed by cell numbers 0..cells-1. When the
  // memory cannot be had (or leaves the process less than a few MiB of
  // headroom under an address-space limit), nothing is kept: every record
  // renders. Called once.
  void create(std::size_t cells, std::size_t cells_with_data, int months, int nvalues,
              std::size_t bound = kKeptBound);

  // The fields of cell `cell`, month-major: month m (0-based), column k at
  // (m * nvalues + k) * kKeptField. `values` are the cell's values in the
  // same order (months x nvalues floats), rendered when the cell has no
  // slot yet. nullptr when the arena is full (or absent).
  const char* fields(std::size_t cell, const float* values) {
    if (cell < cells_) {
      const std::int32_t s = slot_of_[cell];
      if (s > 0) return arena_ + static_cast<std::size_t>(s - 1) * slot_bytes_;
      if (used_ < slots_) return fill(cell, values);
    }
    return nullptr;
  }

  // Bytes reserved for the arena (0 when nothing is kept) and slots in use.
  std::size_t reserved_bytes() const { return slots_ * slot_bytes_; }
  std::size_t slots_used() const { return used_; }

 private:
  const char* fill(std::size_t cell, const float* values);

  char* arena_ = nullptr;
  std::int32_t* slot_of_ = nullptr;  // per cell: 0 none yet, else slot + 1
  std::size_t cells_ = 0;
  std::size_t fields_per_slot_ = 0;
  std::size_t slot_bytes_ = 0;
  std::size_t slots_ = 0;
  std::size_t used_ = 0;
};

}  // namespace gridmean
