// Kept renderings: slots are handed out once per cell, never past the bound,
// and the store's cells map onto them month by month.
#include <gtest/gtest.h>

#include <memory>

#include "gridmean/kept_renderings.hpp"
#include "gridmean/store.hpp"

namespace {

using gridmean::KeptRenderings;
using gridmean::MonthlyGridStore;

TEST(KeptRenderings, OneSlotPerCellAndNonePastTheBound) {
  const int months = 3, nvalues = 2;
  const std::size_t slot = months * nvalues * sizeof(text::E12Code);

  KeptRenderings kept;
  kept.create(10, 10, months, nvalues, 2 * slot + slot / 2);  // room for two slots
  EXPECT_EQ(kept.reserved_bytes(), 2 * slot);
  text::E12Code* a = kept.codes(4);
  text::E12Code* b = kept.codes(7);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  for (int i = 0; i < months * nvalues; ++i) EXPECT_EQ(a[i], 0u);  // nothing kept yet
  a[5] = text::e12_3_code(1.0f);
  EXPECT_EQ(kept.codes(4), a);  // the same slot again, with what it holds
  EXPECT_EQ(kept.codes(4)[5], text::e12_3_code(1.0f));
  EXPECT_EQ(kept.codes(9), nullptr);  // full: the caller renders
  EXPECT_EQ(kept.codes(10), nullptr);  // beyond the cells
  EXPECT_EQ(kept.slots_used(), 2u);

  // Slots never outnumber the cells with data; a bound below one slot keeps nothing.
  KeptRenderings few;
  few.create(10, 1, months, nvalues, 1 << 20);
  EXPECT_EQ(few.reserved_bytes(), slot);
  KeptRenderings none;
  none.create(10, 10, months, nvalues, slot - 1);
  EXPECT_EQ(none.reserved_bytes(), 0u);
  EXPECT_EQ(none.codes(0), nullptr);
}

TEST(KeptRenderings, StoreCellsMapOntoSlotsInStoreOrder) {
  auto store = std::make_unique<MonthlyGridStore>();
  store->create(2);
  store->mask(3, 4, 1) = 1;  // two cells with data
  store->mask(5, 6, 3) = 1;
  const std::size_t slot = 36 * 2 * sizeof(text::E12Code);
  store->keep_renderings(slot);  // room for one cell only
  EXPECT_EQ(store->kept().reserved_bytes(), slot);
  text::E12Code* c = store->kept_codes(3, 4, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(store->kept_codes(5, 6, 3), nullptr);
  // Code m * nvalues + k stands beside value k of month m from 2000-01.
  const float* first = store->cell_month(1, 2000, 3, 4, 1);
  EXPECT_EQ(store->cell_month(12, 2002, 3, 4, 1) + 1 - first, 35 * 2 + 1);
  EXPECT_EQ(store->kept_codes(3, 4, 1), c);

  // With the default bound every cell with data has a slot, and no more.
  auto roomy = std::make_unique<MonthlyGridStore>();
  roomy->create(10);
  for (int ix = 1; ix <= 100; ++ix) roomy->mask(ix, 1, 1) = 1;
  roomy->keep_renderings();
  EXPECT_EQ(roomy->kept().reserved_bytes(), 100 * 36 * 10 * sizeof(text::E12Code));
}

}  // namespace
