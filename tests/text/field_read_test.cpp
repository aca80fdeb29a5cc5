// Integer, real and word reads from a 32-character field.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "text/field_read.hpp"

namespace {

using text::ReadStatus;

// Gives exactly 32 characters: shorter text is filled with blanks and longer text is cut. An empty
// string thus becomes 32 blanks, which the tables expect to read as end_of_file.
std::string field(const std::string& s) {
  std::string f = s.substr(0, 32);
  f.resize(32, ' ');
  return f;
}

// Comparing bit patterns tells -0.0f from 0.0f, which == takes as equal, and lets a NaN match its
// expected pattern, which == never does.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The rows fix which failure wins when several could apply. 99999999999x is bad_integer although
// its digits are also out of range, and 3* followed by a blank is no_value even with a 7 behind
// it. A repeat count may go up to 200000000; one more is repeat_overflow. A signed count, as in
// +3*7, is no count at all but a bad integer.
TEST(ReadInteger, Table) {
  struct Case {
    const char* text;
    ReadStatus status;
    // Failing rows hold 0 here only to fill the column; the loop does not compare it.
    std::int32_t value;  // when a value is given
  } cases[] = {
      {"42", ReadStatus::value, 42},
      {"+7", ReadStatus::value, 7},
      {"42 43", ReadStatus::value, 42},
      {"  \t\r-15", ReadStatus::value, -15},
      {"3*7", ReadStatus::value, 7},
      {"0010", ReadStatus::value, 10},
      {"00000000000042", ReadStatus::value, 42},
      {"-0", ReadStatus::value, 0},
      {"42,1", ReadStatus::value, 42},
      {"-2147483648", ReadStatus::value, INT32_MIN},
      {"2147483647", ReadStatus::value, INT32_MAX},
      {"12;x", ReadStatus::value, 12},
      {"12/x", ReadStatus::value, 12},
      {"12.5", ReadStatus::bad_integer, 0},
      {"1.5d3", ReadStatus::bad_integer, 0},
      {"2.5-1", ReadStatus::bad_integer, 0},
      {"0.1", ReadStatus::bad_integer, 0},
      {"1e39", ReadStatus::bad_integer, 0},
      {"Inf", ReadStatus::bad_integer, 0},
      {"abc", ReadStatus::bad_integer, 0},
      {"'SF BA'", ReadStatus::bad_integer, 0},
      {"-", ReadStatus::bad_integer, 0},
      {"+3*7", ReadStatus::bad_integer, 0},
      {"99999999999x", ReadStatus::bad_integer, 0},
      {"2147483648", ReadStatus::integer_overflow, 0},
      {"-2147483649", ReadStatus::integer_overflow, 0},
      {"99999999999999999999999", ReadStatus::integer_overflow, 0},
      {"/9", ReadStatus::no_value, 0},
      {";", ReadStatus::no_value, 0},
      {"3*", ReadStatus::no_value, 0},
      {"3* 7", ReadStatus::no_value, 0},
      {"3*/", ReadStatus::no_value, 0},
      {"", ReadStatus::end_of_file, 0},
      {"\t\t", ReadStatus::end_of_file, 0},
      {"0*5", ReadStatus::zero_repeat, 0},
      {"200000000*5", ReadStatus::value, 5},
      {"200000001*5", ReadStatus::repeat_overflow, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so a target that still holds it was not written.
    std::int32_t target = -99;
    EXPECT_EQ(text::scan_integer(field(c.text), target), c.status) << c.text;
    EXPECT_EQ(target, c.status == ReadStatus::value ? c.value : -99) << c.text;
  }
}

// Size alone is no error for a real: 1e39 gives infinity and 1e-50 gives zero, both with status
// value and with the sign kept. An exponent may start with e, d or q, or be a bare sign, so 2.5-1
// is 2.5 times 10 to the -1, or 0.25. An exponent letter or sign without digits after it is
// bad_real.
TEST(ReadReal, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    // Passed through field(), so a row longer than 32 characters is cut as well. The row with the
    // long run of zeros loses its 1 and its exponent that way and reads as plain zero.
    const char* text;
    ReadStatus status;
    // In a value row 0 means positive zero, as for 1e-50; in a failing row it is a filler and is
    // not compared.
    std::uint32_t bits;
  } cases[] = {
      {"42", ReadStatus::value, bits(42.0f)},
      {"+7", ReadStatus::value, bits(7.0f)},
      {"42 43", ReadStatus::value, bits(42.0f)},
      {"12.5", ReadStatus::value, bits(12.5f)},
      {"1.5d3", ReadStatus::value, bits(1500.0f)},
      {"1.5D3", ReadStatus::value, bits(1500.0f)},
      {"1q1", ReadStatus::value, bits(10.0f)},
      {"2.5-1", ReadStatus::value, bits(0.25f)},
      {"2.5+1", ReadStatus::value, bits(25.0f)},
      {"3*7", ReadStatus::value, bits(7.0f)},
      {".5", ReadStatus::value, bits(0.5f)},
      {"5.", ReadStatus::value, bits(5.0f)},
      {"0.1", ReadStatus::value, 0x3DCCCCCDu},
      {"2147483648", ReadStatus::value, bits(2147483648.0f)},
      {"1e39", ReadStatus::value, bits(inf)},
      {"-1e39", ReadStatus::value, bits(-inf)},
      {"1e-50", ReadStatus::value, bits(0.0f)},
      {"-1e-50", ReadStatus::value, bits(-0.0f)},
      {"0.00000000000000000000000000000000000000000000000000001e10", ReadStatus::value, bits(0.0f)},
      {"-0", ReadStatus::value, bits(-0.0f)},
      {"1e99999999999999", ReadStatus::value, bits(inf)},
      {"1.401298464324817e-45", ReadStatus::value, 1u},  // the smallest subnormal
      {"7.1e-46", ReadStatus::value, 1u},                // just above half of it
      {"7.0e-46", ReadStatus::value, 0u},                // below half of it
      {"3.4028235e38", ReadStatus::value, 0x7F7FFFFFu},
      {"3.4028235677e38", ReadStatus::value, 0x7F7FFFFFu},               // just below the halfway point
      {"3.4028235678e38", ReadStatus::value, bits(inf)},                 // just above it
      {"0.0000000000000000000123", ReadStatus::value, bits(1.23e-20f)},  // many leading zeros
      {"0.000000000000000001e20", ReadStatus::value, bits(100.0f)},
      {"12345678.9", ReadStatus::value, bits(12345678.9f)},
      {"-0000000000000000000000000000.5", ReadStatus::value, bits(-0.5f)},
      {"16777217", ReadStatus::value, bits(16777216.0f)},  // a tie, to even
      {"16777219", ReadStatus::value, bits(16777220.0f)},  // a tie, to even
      {"Inf", ReadStatus::value, bits(inf)},
      {"-INFINITY", ReadStatus::value, bits(-inf)},
      {"nan", ReadStatus::value, 0x7FC00000u},
      {"-NaN", ReadStatus::value, 0xFFC00000u},
      {"nan(0x12)", ReadStatus::value, 0x7FC00000u},
      {"nan(", ReadStatus::bad_real, 0},
      {"nan(1)x", ReadStatus::bad_real, 0},
      {"infx", ReadStatus::bad_real, 0},
      {"abc", ReadStatus::bad_real, 0},
      {"'SF BA'", ReadStatus::bad_real, 0},
      {"LOS ANGELES", ReadStatus::bad_real, 0},
      {"+", ReadStatus::bad_real, 0},
      {"37.5e", ReadStatus::bad_real, 0},
      {"37.5e+", ReadStatus::bad_real, 0},
      {"2.5-", ReadStatus::bad_real, 0},
      {"37.5.1", ReadStatus::bad_real, 0},
      {"1.5x", ReadStatus::bad_real, 0},
      {".", ReadStatus::bad_real_point, 0},
      {"-.e5", ReadStatus::bad_real_point, 0},
      {"/9", ReadStatus::no_value, 0},
      {"", ReadStatus::end_of_file, 0},
      {"0*1.5", ReadStatus::zero_repeat, 0},
      // A repeat count is taken once; what follows the '*' is read as a value.
      {"3*2.5", ReadStatus::value, bits(2.5f)},
      {"3*-inf", ReadStatus::value, bits(-inf)},
      {"3*", ReadStatus::no_value, 0},
      {"3*/", ReadStatus::no_value, 0},
      {"3*2*5", ReadStatus::bad_real, 0},
      {"3*x", ReadStatus::bad_real, 0},
      {"3*.", ReadStatus::bad_real_point, 0},
      {"-3*2", ReadStatus::bad_real, 0},
      {"3.*2", ReadStatus::bad_real, 0},
      {"-/", ReadStatus::bad_real, 0},
      {"..", ReadStatus::bad_real, 0},  // a second point before any digit
      {"-..5", ReadStatus::bad_real, 0},
      {";", ReadStatus::no_value, 0},
      // The edges of the one-pass read of plain numbers, and what lies just
      // beyond them for the full reader.
      {"1.1e-02,3", ReadStatus::value, bits(0.011f)},
      {"-12.8541/", ReadStatus::value, bits(-12.8541f)},
      {"+0.5567;", ReadStatus::value, bits(0.5567f)},
      {"1.5E+9", ReadStatus::value, bits(1.5e9f)},
      {"1e10", ReadStatus::value, bits(1e10f)},
      {"1e11", ReadStatus::value, bits(1e11f)},
      {"1.23456789012e-2", ReadStatus::value, bits(0.0123456789012f)},
      {"1e0010", ReadStatus::value, bits(1e10f)},
      {"1e123", ReadStatus::value, bits(inf)},
      {"0000000000000000001.5", ReadStatus::value, bits(1.5f)},  // 20 digits
      {"1.5e-1x", ReadStatus::bad_real, 0},
      {"1.5e-", ReadStatus::bad_real, 0},
      {"12*", ReadStatus::no_value, 0},
      {"12*3.5", ReadStatus::value, bits(3.5f)},
  };
  for (const Case& c : cases) {
    float target = -99.0f;
    EXPECT_EQ(text::scan_real(field(c.text), target), c.status) << c.text;
    // The expected bits mean something only when a value was read, so the status decides which
    // comparison is made.
    if (c.status == ReadStatus::value) {
      EXPECT_EQ(bits(target), c.bits) << c.text;
    } else {
      // A plain float comparison is enough here, as -99 is neither a zero nor a NaN.
      EXPECT_EQ(target, -99.0f) << c.text;
    }
  }
}

// The text has 31 digits, then the point as its 32nd character, then a 5. The view's length of 32
// leaves out the 5, and a number ending in its point is still a value, as 5. is in the table.
TEST(ReadReal, AFieldCutAtThirtyTwoCharactersReadsItsFirstThirtyTwo) {
  float v = 0.0f;
  // The 33rd character is never seen.
  EXPECT_EQ(text::scan_real(std::string_view("1234567890123456789012345678901.5", 32), v), ReadStatus::value);
  // The literal is rounded to the nearest float at compile time, so equality demands that the
  // reader rounds all 31 digits to that same float.
  EXPECT_EQ(v, 1234567890123456789012345678901.0f);
}

// A text longer than a field is read from its first kMaxReadLength
// characters; what lies beyond is never seen, however long the number.
TEST(ReadReal, LongerTextsAreReadFromTheirFirstThirtyTwoCharacters) {
  const float inf = std::numeric_limits<float>::infinity();
  // In these rows the cut changes the result. Eighty nines with e-60 would be about 1e20 if read
  // whole, but the first 32 characters are all nines and give about 1e32. Likewise 1 with forty
  // zeros and e-40 would be 1, yet reads as 1e31. The x behind 1e and thirty nines is the 33rd
  // character, so it spoils nothing.
  struct Case {
    // Holds a std::string because the rows are put together at run time; a const char* into those
    // temporaries would dangle once the table is built.
    std::string text;  // given whole
    ReadStatus status;
    std::uint32_t bits;
  } cases[] = {
      {std::string(80, '1'), ReadStatus::value, bits(11111111111111111111111111111111.0f)},
      {std::string(80, '9') + "e-60", ReadStatus::value, bits(99999999999999999999999999999999.0f)},
      {"0." + std::string(70, '0') + "1e80", ReadStatus::value, bits(0.0f)},
      {"-" + std::string(31, '9') + "e9", ReadStatus::value, bits(-9999999999999999999999999999999.0f)},
      {"1" + std::string(40, '0') + "e-40", ReadStatus::value, bits(1e31f)},
      {"1e" + std::string(30, '9') + "x", ReadStatus::value, bits(inf)},
      {std::string(32, ' ') + "5", ReadStatus::end_of_file, 0},
  };
  for (const Case& c : cases) {
    float target = -99.0f;
    // Handed over without field(), so that the cut is made by the reader itself and not by the
    // test.
    EXPECT_EQ(text::scan_real(c.text, target), c.status) << c.text;
    // One comparison for both outcomes: without a value the target must still have the bits of
    // -99.
    EXPECT_EQ(bits(target), c.status == ReadStatus::value ? c.bits : bits(-99.0f)) << c.text;
  }
  std::int32_t i = 0;
  // The 32 ones that remain after the cut are still far beyond 32 bits.
  EXPECT_EQ(text::scan_integer(std::string(80, '1'), i), ReadStatus::integer_overflow);
  // The 7 and 31 blanks fill the 32 characters, which puts the x just outside.
  EXPECT_EQ(text::scan_integer("7" + std::string(31, ' ') + "x", i), ReadStatus::value);
  EXPECT_EQ(i, 7);
  text::Word w;
  // LA starts at the 33rd character, so only blanks are seen and the input counts as ended.
  EXPECT_EQ(text::scan_word(std::string(32, ' ') + "LA", w), ReadStatus::end_of_file);
}

// A word is filled with blanks or cut to 8 characters, so 2147483648 becomes 21474836. Unquoted,
// it ends at a blank, a slash or a semicolon; inside quotes these are kept, and a doubled quote
// stands for one. A missing closing quote is accepted, but a character straight after the closing
// one is bad_string.
TEST(ReadWord, Table) {
  struct Case {
    const char* text;
    ReadStatus status;
    // Null where no word is read; the loop then expects the old content.
    const char* word;  // 8 characters
  } cases[] = {
      {"42", ReadStatus::value, "42      "},          {"12.5", ReadStatus::value, "12.5    "},
      {"3*7", ReadStatus::value, "7       "},         {"2147483648", ReadStatus::value, "21474836"},
      {"abc", ReadStatus::value, "abc     "},         {"'SF BA'", ReadStatus::value, "SF BA   "},
      {"LOS ANGELES", ReadStatus::value, "LOS     "}, {"SAC/xyz", ReadStatus::value, "SAC     "},
      {"LA;q", ReadStatus::value, "LA      "},        {"\"LA\"", ReadStatus::value, "LA      "},
      {"'it''s'", ReadStatus::value, "it's    "},     {"'a/b;c'", ReadStatus::value, "a/b;c   "},
      {"'LA", ReadStatus::value, "LA      "},         {"' SAC '", ReadStatus::value, " SAC    "},
      {"'LA'x", ReadStatus::bad_string, nullptr},     {"/9", ReadStatus::no_value, nullptr},
      {"", ReadStatus::end_of_file, nullptr},
  };
  for (const Case& c : cases) {
    // Eight z's fill the word completely, so even a partial write by a failed read would show.
    text::Word w = text::make_word("zzzzzzzz");
    EXPECT_EQ(text::scan_word(field(c.text), w), c.status) << c.text;
    EXPECT_EQ(w.view(), c.word ? c.word : "zzzzzzzz") << c.text;
  }
}

// The texts are compared whole, so any rewording fails here. The two refusals of a real differ in
// wording: a lone point gives the floating point message, while abc gives the bad real one.
TEST(ReadMessages, EveryFailureHasItsMessage) {
  EXPECT_EQ(text::read_message(ReadStatus::end_of_file), "End of file");
  EXPECT_EQ(text::read_message(ReadStatus::bad_integer), "Bad integer for item 1 in list input");
  EXPECT_EQ(text::read_message(ReadStatus::integer_overflow), "Integer overflow while reading item 1");
  EXPECT_EQ(text::read_message(ReadStatus::bad_real), "Bad real number in item 1 of list input");
  EXPECT_EQ(text::read_message(ReadStatus::bad_real_point), "Error during floating point read");
  EXPECT_EQ(text::read_message(ReadStatus::bad_string), "Invalid string input in item 1");
  EXPECT_EQ(text::read_message(ReadStatus::zero_repeat), "Zero repeat count in item 1 of list input");
  EXPECT_EQ(text::read_message(ReadStatus::repeat_overflow), "Repeat count overflow in item 1 of list input");
}

}  // namespace
