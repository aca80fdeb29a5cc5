// Kept renderings of the monthly values, for the series rows.
//
// A series row is "," and the e12.3 text of one value per visited month, and
// the same cell, month and column is written again for every record located
// in that cell. The first time a record needs a cell's value, its rendering
// is kept as a 4-byte code (text::e12_3_code: three digits, exponent, sign,
// or which special value); later records render from the code, a few table
// copies instead of the decimal conversion. The text depends on the value
// alone, so it is byte for byte what rendering the value again gives (values
// at the floor, months no file listed (0.0), NaN and infinities alike).
//
// The arena is sized once for the run: a slot of months x value columns
// codes per cell that has data, but never more than kKeptBound bytes. Slots
// are handed out as cells are first needed and filled month by month, so
// memory is touched only where records go. When the slots are used up, cells
// without one get none and their records render every value. Nothing is
// allocated after create.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/render.hpp"

namespace gridmean {

// The arena's upper bound, bytes (48 MiB): every cell of 10 value columns
// (27,888 cells x 36 months x 10 x 4 bytes = 40.2 MB) fits.
inline constexpr std::size_t kKeptBound = std::size_t{48} << 20;

class KeptRenderings {
 public:
  KeptRenderings() = default;
  ~KeptRenderings();
  KeptRenderings(const KeptRenderings&) = delete;
  KeptRenderings& operator=(const KeptRenderings&) = delete;

  // Makes room for min(cells_with_data, bound / slot size) slots of
  // months x nvalues codes, for cell numbers 0..cells-1. When the memory
  // cannot be had (or would leave the process less than a few MiB under an
  // address-space limit), nothing is kept and every record renders. Once.
  void create(std::size_t cells, std::size_t cells_with_data, int months, int nvalues,
              std::size_t bound = kKeptBound);

  // The codes of cell `cell`, month-major (month m from 0, column k at
  // m * nvalues + k); 0 where none is kept yet. nullptr when the cell has
  // no slot and none is left (or nothing is kept).
  text::E12Code* codes(std::size_t cell) {
    if (cell < cells_) {
      const std::int32_t s = slot_of_[cell];
      if (s > 0) return arena_ + static_cast<std::size_t>(s - 1) * slot_codes_;
      if (used_ < slots_) return hand_out(cell);
    }
    return nullptr;
  }

  // Bytes reserved for the arena (0 when nothing is kept), slots in use.
  std::size_t reserved_bytes() const { return slots_ * slot_codes_ * sizeof(text::E12Code); }
  std::size_t slots_used() const { return used_; }

 private:
  text::E12Code* hand_out(std::size_t cell);

  text::E12Code* arena_ = nullptr;
  std::int32_t* slot_of_ = nullptr;  // per cell: 0 none yet, else slot + 1
  std::size_t cells_ = 0;
  std::size_t slot_codes_ = 0;
  std::size_t slots_ = 0;
  std::size_t used_ = 0;
};

}  // namespace gridmean
