#include "gridmean/kept_renderings.hpp"

#include <cstdlib>
#include <limits>

namespace gridmean {

namespace {

// Memory the process must still be able to get after the arena: under an
// address-space limit (ulimit -v) the arena gives way rather than leave the
// rest of the run without room.
constexpr std::size_t kHeadroom = std::size_t{16} << 20;

}  // namespace

KeptRenderings::~KeptRenderings() {
  std::free(arena_);
  std::free(slot_of_);
}

void KeptRenderings::create(std::size_t cells, std::size_t cells_with_data, int months, int nvalues,
                            std::size_t bound) {
  if (arena_ || months <= 0 || nvalues <= 0 || cells == 0 ||
      cells > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return;
  }
  const std::size_t slot_codes = static_cast<std::size_t>(months) * static_cast<std::size_t>(nvalues);
  std::size_t slots = bound / (slot_codes * sizeof(text::E12Code));
  if (slots > cells_with_data) slots = cells_with_data;
  if (slots > cells) slots = cells;
  if (slots == 0) return;

  // Zeroed pages that are never written cost address space only.
  auto* arena = static_cast<text::E12Code*>(std::calloc(slots * slot_codes, sizeof(text::E12Code)));
  auto* slot_of = static_cast<std::int32_t*>(std::calloc(cells, sizeof(std::int32_t)));
  void* headroom = arena && slot_of ? std::malloc(kHeadroom) : nullptr;
  if (!headroom) {
    std::free(arena);
    std::free(slot_of);
    return;
  }
  std::free(headroom);
  arena_ = arena;
  slot_of_ = slot_of;
  cells_ = cells;
  slot_codes_ = slot_codes;
  slots_ = slots;
}

text::E12Code* KeptRenderings::hand_out(std::size_t cell) {
  text::E12Code* slot = arena_ + used_ * slot_codes_;
  ++used_;
  slot_of_[cell] = static_cast<std::int32_t>(used_);
  return slot;
}

}  // namespace gridmean
