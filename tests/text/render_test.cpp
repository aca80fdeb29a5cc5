// The fixed-width renderings, asserted as exact strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/render.hpp"

namespace {

// The renderer returns the end of what it wrote, and the string is built from that length, so no
// terminating null is needed. The 32 characters leave room for the widest case, 20.
std::string integer(int width, std::int32_t v, int min_digits = 1) {
  char buf[32];
  char* end = text::render_integer(buf, width, v, min_digits);
  return {buf, static_cast<std::size_t>(end - buf)};
}

// Takes the length from the returned end, so a rendering of the wrong width would fail the
// comparison.
std::string e12(float v) {
  char buf[16];
  char* end = text::render_e12_3(buf, v);
  return {buf, static_cast<std::size_t>(end - buf)};
}

// The renderer fills buf while the arguments are evaluated, before the string copies from it.
std::string code_text(text::E12Code c) {
  char buf[text::kE12Width];
  return {buf, text::render_e12_3_code(buf, c)};
}

// A number that does not fit turns the whole width into stars, and the sign takes a place too:
// -123 fits in 4 but -1234 does not. Zeros fill up to min_digits behind the sign, so -5 with 3
// digits in width 5 is a blank and -005, while -1 with 2 digits needs 3 places and stars a width
// of 2.
TEST(RenderInteger, Table) {
  struct Case {
    int width, min_digits;
    std::int32_t value;
    const char* text;
  } cases[] = {
      {16, 1, 123456789, "       123456789"},
      {16, 1, -1, "              -1"},
      {16, 1, INT32_MIN, "     -2147483648"},
      {11, 1, 0, "          0"},
      {4, 1, 2000, "2000"},
      {4, 1, 7, "   7"},
      {4, 1, -123, "-123"},
      {4, 1, 12345, "****"},
      {4, 1, -1234, "****"},
      {3, 1, 12, " 12"},
      {2, 1, 5, " 5"},
      {2, 1, -5, "-5"},
      {2, 1, 100, "**"},
      {1, 1, 7, "7"},
      {1, 1, 10, "*"},
      {1, 1, -1, "*"},
      {2, 2, 1, "01"},
      {2, 2, 0, "00"},
      {2, 2, 12, "12"},
      {2, 2, -1, "**"},
      // Every digit count, the largest magnitudes, zeros before a sign.
      {16, 1, INT32_MAX, "      2147483647"},
      {10, 1, 1000000000, "1000000000"},
      {10, 1, 999999999, " 999999999"},
      {9, 1, 1000000000, "*********"},
      {16, 1, 100, "             100"},
      {16, 1, -99, "             -99"},
      {5, 3, -5, " -005"},
      {4, 3, 1234, "1234"},
      {20, 1, -5, "                  -5"},
      {7, 1, 42, "     42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer(c.width, c.value, c.min_digits), c.text) << c.value << " in " << c.width;
  }
}

// The value is scaled to a fraction from 0.1 up to 1 and rounded to three digits: 123456 is
// 0.123456 times 10 to the 6, hence 0.123E+06. When rounding carries to 1.000, the fraction goes
// back to 0.100 and the exponent rises by one. A NaN shows no sign, whereas zero and infinity keep
// theirs.
TEST(RenderE12, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "   0.100E+01"},
      {0.5f, "   0.500E+00"},
      {1.0e-30f, "   0.100E-29"},
      {1.125f, "   0.112E+01"},   // a tie goes to the even digit
      {1.375f, "   0.138E+01"},   // a tie goes to the even digit
      {999.5f, "   0.100E+04"},   // a tie with carry
      {0.9996f, "   0.100E+01"},  // carry raises the exponent
      {9.995f, "   0.999E+01"},   // the float lies below the decimal tie
      {0.1f, "   0.100E+00"},
      {0.0f, "   0.000E+00"},
      {-0.0f, "  -0.000E+00"},
      {-2.5f, "  -0.250E+01"},
      {123456.0f, "   0.123E+06"},
      {std::numeric_limits<float>::max(), "   0.340E+39"},
      {std::numeric_limits<float>::denorm_min(), "   0.140E-44"},
      {std::numeric_limits<float>::min(), "   0.118E-37"},
      {inf, "    Infinity"},
      {-inf, "   -Infinity"},
      {std::numeric_limits<float>::quiet_NaN(), "         NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "         NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(e12(c.value), c.text) << c.value;
}

// Going through the code must give the same text as rendering the float directly.
TEST(E12Code, RendersAsTheValueDoesAndIsNeverZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {16.7f,
                          0.0f,
                          -0.0f,
                          1.0e-30f,
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          inf,
                          -inf,
                          999.5f,
                          0.9996f,
                          -1.125f,
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::min()};
  for (const float v : values) {
    const text::E12Code c = text::e12_3_code(v);
    // Holds for 0.0f as well, so a code of 0 cannot stand for any value listed here.
    EXPECT_NE(c, 0u) << v;
    char buf[text::kE12Width];
    EXPECT_EQ(code_text(c), std::string(buf, text::render_e12_3(buf, v))) << v;
  }
  // The loop only compares the two renderers with each other; these fixed strings would catch an
  // error common to both.
  EXPECT_EQ(code_text(text::e12_3_code(1.0e-30f)), "   0.100E-29");
  EXPECT_EQ(code_text(text::e12_3_code(-inf)), "   -Infinity");
  EXPECT_EQ(code_text(text::e12_3_code(-std::numeric_limits<float>::quiet_NaN())), "         NaN");
}

}  // namespace
