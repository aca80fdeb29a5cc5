#include "gridmean/kept_renderings.hpp"

#include <cstdlib>
#include <limits>

#include "text/render.hpp"

namespace gridmean {

namespace {

// Free memory the process must still be able to get after the arena: under
// an address-space limit (ulimit -v) the arena gives way rather than leave
// the rest of the run without room.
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
  const std::size_t fields = static_cast<std::size_t>(months) * static_cast<std::size_t>(nvalues);
  const std::size_t slot_bytes = fields * kKeptField;
  std::size_t slots = bound / slot_bytes;
  if (slots > cells_with_data) slots = cells_with_data;
  if (slots > cells) slots = cells;
  if (slots == 0) return;

  // Untouched pages of the arena cost address space only; they are filled as
  // cells are first needed.
  char* arena = static_cast<char*>(std::malloc(slots * slot_bytes));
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
  fields_per_slot_ = fields;
  slot_bytes_ = slot_bytes;
  slots_ = slots;
}

const char* KeptRenderings::fill(std::size_t cell, const float* values) {
  char* slot = arena_ + used_ * slot_bytes_;
  char* p = slot;
  for (std::size_t i = 0; i < fields_per_slot_; ++i) {
    *p = ',';
    p = text::render_e12_3(p + 1, values[i]);
  }
  ++used_;
  slot_of_[cell] = static_cast<std::int32_t>(used_);
  return slot;
}

}  // namespace gridmean
