// Kept renderings: slots are handed out once per cell, never past the bound,
// and the store's cells map onto them month by month.
#include <gtest/gtest.h>

#include <memory>

#include "gridmean/kept_renderings.hpp"
#include "gridmean/store.hpp"

namespace {

using gridmean::KeptRenderings;
using gridmean::MonthlyGridStore;

TEST(KeptRenderings, CellsFromTheFirstUpToTheBound) {
  const int months = 3, nvalues = 2;
  const std::size_t codes = std::size_t{months} * nvalues;
  const std::size_t cell = codes * sizeof(text::E12Code);

  KeptRenderings kept;
  kept.create(10, months, nvalues, 2 * cell + cell / 2);  // room for two cells
  EXPECT_EQ(kept.cells(), 2u);
  EXPECT_EQ(kept.reserved_bytes(), 2 * cell);
  text::E12Code* a = kept.codes(0);
  text::E12Code* b = kept.codes(1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(b, a + codes);
  for (int i = 0; i < 2 * months * nvalues; ++i) EXPECT_EQ(a[i], 0u);  // nothing kept yet
  a[5] = text::e12_3_code(1.0f);
  EXPECT_EQ(kept.codes(0)[5], text::e12_3_code(1.0f));
  EXPECT_EQ(kept.codes(2), nullptr);  // beyond the bound: the caller renders
  EXPECT_EQ(kept.codes(10), nullptr);

  // Never more than the cells; a bound below one cell keeps nothing.
  KeptRenderings all;
  all.create(10, months, nvalues, 1 << 20);
  EXPECT_EQ(all.cells(), 10u);
  KeptRenderings none;
  none.create(10, months, nvalues, cell - 1);
  EXPECT_EQ(none.reserved_bytes(), 0u);
  EXPECT_EQ(none.codes(0), nullptr);
}

TEST(KeptRenderings, StoreCellsLieInStoreOrder) {
  auto store = std::make_unique<MonthlyGridStore>();
  store->create(2);
  const std::size_t cell = std::size_t{36} * 2 * sizeof(text::E12Code);
  store->keep_renderings(2 * cell);  // the first two cells of SFBA only
  ASSERT_NE(store->kept_codes(1, 1, 1), nullptr);
  EXPECT_EQ(store->kept_codes(2, 1, 1), store->kept_codes(1, 1, 1) + std::ptrdiff_t{36} * 2);
  EXPECT_EQ(store->kept_codes(3, 1, 1), nullptr);
  EXPECT_EQ(store->kept_codes(1, 1, 3), nullptr);
  // Code m * nvalues + k stands beside value k of month m from 2000-01, as
  // in the store.
  EXPECT_EQ(store->cell_month(12, 2002, 2, 1, 1) + 1 - store->cell_month(1, 2000, 2, 1, 1), 35 * 2 + 1);

  // The domains' own cells, one after the other.
  EXPECT_EQ(MonthlyGridStore::kDomainCells, 27888u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(100, 108, 1), 10799u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(1, 1, 2), 10800u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(2, 1, 2), 10801u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(1, 2, 2), 10880u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(1, 1, 3), 15920u);
  EXPECT_EQ(MonthlyGridStore::domain_cell(136, 88, 3), 27887u);

  // With the default bound every cell of 10 value columns is kept.
  auto full = std::make_unique<MonthlyGridStore>();
  full->create(10);
  full->keep_renderings();
  EXPECT_EQ(full->kept().cells(), MonthlyGridStore::kDomainCells);
  EXPECT_EQ(full->kept_codes(136, 88, 3), full->kept_codes(1, 1, 1) + std::ptrdiff_t{27887} * 36 * 10);
}

}  // namespace
