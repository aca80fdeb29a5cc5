#include "gridmean/kept_renderings.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace gridmean {

namespace {

// Memory the process must still be able to get after the arena: under an
// address-space limit (ulimit -v) the arena gives way rather than leave the
// rest of the run without room.
constexpr std::size_t kHeadroom = std::size_t{16} << 20;

}  // namespace

KeptRenderings::~KeptRenderings() { std::free(arena_); }

void KeptRenderings::create(std::size_t cells, int months, int nvalues, std::size_t bound) {
  if (arena_ || months <= 0 || nvalues <= 0) return;
  const std::size_t cell_codes = static_cast<std::size_t>(months) * static_cast<std::size_t>(nvalues);
  std::size_t n = bound / (cell_codes * sizeof(text::E12Code));
  if (n > cells) n = cells;
  if (n == 0) return;

  // Zeroed pages that are never written cost address space only (a large
  // allocation is mapped afresh, not cleared).
  auto* arena = static_cast<text::E12Code*>(std::calloc(n * cell_codes, sizeof(text::E12Code)));
  void* headroom = arena ? std::malloc(kHeadroom) : nullptr;
  if (!headroom) {
    std::free(arena);
    return;
  }
  std::free(headroom);
  // Records reach the cells in no order: large pages spare most of the page
  // faults and address translation misses (advice only, as for the store).
  constexpr std::uintptr_t kLarge = 2u << 20;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(arena);
  const std::uintptr_t begin = (base + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (base + n * cell_codes * sizeof(text::E12Code)) & ~(kLarge - 1);
  if (end > begin) ::madvise(reinterpret_cast<char*>(arena) + (begin - base), end - begin, MADV_HUGEPAGE);
  arena_ = arena;
  cells_ = n;
  cell_codes_ = cell_codes;
}

}  // namespace gridmean
