// Kept renderings: the kept text is what rendering gives, slots are handed
// out once per cell, and past the bound cells get none.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gridmean/kept_renderings.hpp"
#include "gridmean/store.hpp"
#include "text/render.hpp"

namespace {

using gridmean::kKeptField;
using gridmean::KeptRenderings;
using gridmean::MonthlyGridStore;

std::string rendered(float v) {
  char buf[kKeptField];
  buf[0] = ',';
  text::render_e12_3(buf + 1, v);
  return {buf, kKeptField};
}

std::string field(const char* kept, std::size_t i) { return {kept + i * kKeptField, kKeptField}; }

TEST(KeptRenderings, TextIsTheRenderingOfEveryKindOfValue) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {
      16.7f, 0.0f,   -0.0f, 1.0e-30f, std::nextafter(1.0e-30f, 1.0f), std::numeric_limits<float>::quiet_NaN(),
      inf,   -inf,   999.5f, 0.9995f,  -1.125f, std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::max(), 1.0e10f, -3.0e-5f, 0.1f};
  const int months = 4, nvalues = 4;  // month-major: 4 months of 4 columns
  ASSERT_EQ(values.size(), static_cast<std::size_t>(months * nvalues));
  KeptRenderings kept;
  kept.create(3, 3, months, nvalues, 1 << 20);
  const char* text = kept.fields(1, values.data());
  ASSERT_NE(text, nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(field(text, i), rendered(values[i])) << i;
  EXPECT_EQ(field(text, 0), ",   0.167E+02");
  EXPECT_EQ(field(text, 3), ",   0.100E-29");  // the floor
}

TEST(KeptRenderings, OneSlotPerCellAndNonePastTheBound) {
  const int months = 3, nvalues = 2;
  const std::size_t slot = months * nvalues * kKeptField;
  std::vector<float> a(months * nvalues, 1.0f), b(months * nvalues, 2.0f), c(months * nvalues, 3.0f);

  KeptRenderings kept;
  kept.create(10, 10, months, nvalues, 2 * slot + slot / 2);  // room for two slots
  EXPECT_EQ(kept.reserved_bytes(), 2 * slot);
  const char* ta = kept.fields(4, a.data());
  const char* tb = kept.fields(7, b.data());
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(kept.fields(9, c.data()), nullptr);  // full: the caller renders
  // A kept cell is not rendered again: its text stays and no slot is used.
  a[0] = 5.0f;
  EXPECT_EQ(kept.fields(4, a.data()), ta);
  EXPECT_EQ(field(ta, 0), rendered(1.0f));
  EXPECT_EQ(field(tb, months * nvalues - 1), rendered(2.0f));
  EXPECT_EQ(kept.slots_used(), 2u);
  // A cell number beyond the table gets nothing.
  EXPECT_EQ(kept.fields(10, a.data()), nullptr);

  // Slots never outnumber the cells with data; a bound below one slot keeps nothing.
  KeptRenderings few;
  few.create(10, 1, months, nvalues, 1 << 20);
  EXPECT_EQ(few.reserved_bytes(), slot);
  KeptRenderings none;
  none.create(10, 10, months, nvalues, slot - 1);
  EXPECT_EQ(none.reserved_bytes(), 0u);
  EXPECT_EQ(none.fields(0, a.data()), nullptr);
}

TEST(KeptRenderings, StoreKeepsEachCellsMonthsInStoreOrder) {
  auto store = std::make_unique<MonthlyGridStore>();
  store->create(2);
  // Two cells with data; a month no file listed stays 0.0.
  store->mask(3, 4, 1) = 1;
  store->mask(5, 6, 3) = 1;
  store->cell_month(2, 2000, 3, 4, 1)[0] = 1.0e-30f;
  store->cell_month(2, 2000, 3, 4, 1)[1] = std::numeric_limits<float>::quiet_NaN();
  store->cell_month(12, 2002, 3, 4, 1)[1] = -std::numeric_limits<float>::infinity();
  store->cell_month(7, 2001, 5, 6, 3)[0] = 42.0f;

  // Room for one cell only: the first cell asked for gets it, the other renders.
  const std::size_t slot = 36 * 2 * kKeptField;
  store->keep_renderings(slot);
  const char* t = store->kept_fields(3, 4, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(store->kept_fields(5, 6, 3), nullptr);
  EXPECT_EQ(store->kept().reserved_bytes(), slot);
  EXPECT_EQ(field(t, 0), rendered(0.0f));           // 2000-01, column 1
  EXPECT_EQ(field(t, 2), ",   0.100E-29");         // 2000-02, column 1
  EXPECT_EQ(field(t, 3), ",         NaN");         // 2000-02, column 2
  EXPECT_EQ(field(t, 35 * 2 + 1), ",   -Infinity");  // 2002-12, column 2

  // With room for both, every cell with data gets its own slot, no more.
  auto roomy = std::make_unique<MonthlyGridStore>();
  roomy->create(2);
  roomy->mask(5, 6, 3) = 1;
  roomy->cell_month(7, 2001, 5, 6, 3)[0] = 42.0f;
  roomy->keep_renderings();
  EXPECT_EQ(roomy->kept().reserved_bytes(), slot);
  const char* u = roomy->kept_fields(5, 6, 3);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(field(u, (12 + 6) * 2), ",   0.420E+02");
}

}  // namespace
