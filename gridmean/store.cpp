#include "gridmean/store.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "text/run_end.hpp"

namespace gridmean {

MonthlyGridStore::~MonthlyGridStore() {
  std::free(field_);
  std::free(cavg_);
}

void MonthlyGridStore::create(int nvalues) {
  constexpr std::int64_t per_column = std::int64_t{kMonths} * kYears * kGridX * kGridY * kDomains;
  const std::int64_t elements = per_column * nvalues;
  // The size in bytes must be representable as a 32-bit count.
  if (nvalues <= 0 || elements * 4 > std::numeric_limits<std::int32_t>::max()) {
    text::runtime_error_unplaced("Integer overflow when calculating the amount of memory to allocate");
  }
  // calloc hands out zeroed pages: the store starts at 0.0 everywhere.
  const std::size_t bytes = static_cast<std::size_t>(elements) * sizeof(float);
  field_ = static_cast<float*>(std::calloc(static_cast<std::size_t>(elements), sizeof(float)));
  if (field_) {
    // The loader and the record loop jump across the store a cell at a time;
    // large pages spare most of the address translation misses. Only advice:
    // where the system has no large pages nothing changes.
    constexpr std::uintptr_t kLarge = 2u << 20;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(field_);
    const std::uintptr_t begin = (base + kLarge - 1) & ~(kLarge - 1), end = (base + bytes) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<char*>(field_) + (begin - base), end - begin, MADV_HUGEPAGE);
  }
  cavg_ = static_cast<float*>(std::calloc(static_cast<std::size_t>(nvalues), sizeof(float)));
  if (!field_ || !cavg_) text::os_error("Allocation would exceed memory limit");
  nvalues_ = nvalues;
}

void MonthlyGridStore::keep_renderings(std::size_t bound) {
  if (field_) kept_.create(kDomainCells, kMonths * kYears, nvalues_, bound);
}

}  // namespace gridmean
