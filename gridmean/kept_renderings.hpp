// Kept renderings of the monthly values, for the series rows.
//
// A series row is "," and the e12.3 text of one value per visited month, and
// the same cell, month and column is written again for every record located
// in that cell. The first time a record needs a cell's value, its rendering
// is kept as a 4-byte code (text::e12_3_code: three digits, exponent, sign,
// or which special value); later records render from the code, a few word
// copies instead of the decimal conversion. The text depends on the value
// alone, so it is byte for byte what rendering the value again gives (values
// at the floor, months no file listed (0.0), NaN and infinities alike).
//
// The arena is sized once for the run and laid out like the store, cell by
// cell, months x value columns codes each, but over the domains' own cells
// only (27,888), so a cell's codes are found without a lookup. It holds the
// cells from the first on, as many as fit in kKeptBound bytes (all of them
// up to 16 value columns); records in cells beyond render every value. It is
// filled only where records go, in large pages where the system has them.
// Nothing is allocated after create.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/render.hpp"

namespace gridmean {

// The arena's upper bound, bytes (64 MiB): every cell of 10 value columns,
// 27,888 x 36 x 10 x 4 = 40,158,720 bytes, fits.
inline constexpr std::size_t kKeptBound = std::size_t{64} << 20;

class KeptRenderings {
 public:
  KeptRenderings() = default;
  ~KeptRenderings();
  KeptRenderings(const KeptRenderings&) = delete;
  KeptRenderings& operator=(const KeptRenderings&) = delete;

  // Makes room for the codes of cells 0..n-1, n = min(cells, bound / (months
  // x nvalues x 4)). When the memory cannot be had (or would leave the
  // process less than a few MiB under an address-space limit), nothing is
  // kept and every record renders. Once.
  void create(std::size_t cells, int months, int nvalues, std::size_t bound = kKeptBound);

  // The codes of cell `cell`, month-major (month m from 0, column k at
  // m * nvalues + k), 0 where none is kept yet; nullptr for a cell beyond
  // the arena.
  text::E12Code* codes(std::size_t cell) { return cell < cells_ ? arena_ + cell * cell_codes_ : nullptr; }

  // Cells held and bytes reserved (0 when nothing is kept).
  std::size_t cells() const { return cells_; }
  std::size_t reserved_bytes() const { return cells_ * cell_codes_ * sizeof(text::E12Code); }

 private:
  text::E12Code* arena_ = nullptr;
  std::size_t cells_ = 0;
  std::size_t cell_codes_ = 0;
};

}  // namespace gridmean
