// The one-pass reader of plain CSV lines against the general path it stands
// in for: the field splitter followed by the list-directed reads.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "text/field_read.hpp"
#include "text/fields.hpp"
#include "text/line_input.hpp"
#include "text/plain_line.hpp"

namespace {

// Reads two integers, then reals until the line ends or a read fails.
struct PlainRead {
  bool accepted = false;  // every field read and the line ended
  std::int32_t x = 0, y = 0;
  std::vector<float> reals;
};

PlainRead read_plain(const std::string& line) {
  PlainRead r;
  text::PlainFields f(text::Text(line.data(), line.size(), text::kLineLength));
  if (!f.integer(r.x) || !f.integer(r.y)) return r;
  while (!f.ended()) {
    float v;
    if (!f.real(v)) return r;
    r.reals.push_back(v);
  }
  r.accepted = true;
  return r;
}

TEST(PlainFields, AcceptedLinesReadAsTheGeneralPathReadsThem) {
  const std::string lines[] = {
      "1,1,13.5659",
      "136,98,0.6061,1.9154,1.1e-02,8.8E-03,3.E2",
      "-5,+7,-0.0,+2.5,0,1234567.,16777216",
      "2,3,9.999999e10,1e-10,000000000000000001.5",
      "1,2,8.1e-03,123.456e-5,1677721.6e-9",
  };
  for (const std::string& line : lines) {
    const PlainRead plain = read_plain(line);
    ASSERT_TRUE(plain.accepted) << line;

    text::FieldList fields;
    text::DelimiterNumbers numbers;
    int count = 0;
    text::parse(text::Text(line.data(), line.size(), text::kLineLength), ",", count, numbers, fields);
    ASSERT_EQ(count, 2 + static_cast<int>(plain.reals.size())) << line;
    std::int32_t x = 0, y = 0;
    ASSERT_EQ(text::scan_integer(fields.field(1), x), text::ReadStatus::value);
    ASSERT_EQ(text::scan_integer(fields.field(2), y), text::ReadStatus::value);
    EXPECT_EQ(plain.x, x) << line;
    EXPECT_EQ(plain.y, y) << line;
    for (std::size_t k = 0; k < plain.reals.size(); ++k) {
      float v = 0;
      ASSERT_EQ(text::scan_real(fields.field(static_cast<int>(k) + 3), v), text::ReadStatus::value) << line;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(plain.reals[k]), std::bit_cast<std::uint32_t>(v))
          << line << " field " << k + 3;
    }
  }
}

TEST(PlainFields, EveryOtherFormIsLeftToTheGeneralPath) {
  const std::string lines[] = {
      " 1,1,2.5",           // a blank before the first field
      "1, 1,2.5",           // a blank after a comma
      "1,1,2.5 ",           // a blank after the last field
      "1,1,,2.5",           // an empty field
      "1,1,2.5,",           // a trailing comma
      "1,1,/",              // a slash keeps the element
      "1,1,3*2.5",          // a repeat count
      "1,1,2.5d0",          // a D exponent
      "1,1,2.5-1",          // a bare-sign exponent
      "1,1,.5",             // no digit before the point
      "1,1,1.2.3",          // a second point
      "1,1,1e1234",         // four exponent digits
      "1,1,1e11",           // beyond the exact powers of ten
      "1,1,16777217",       // beyond the exact significands
      "1,1,nan",            // a word
      "1,1,\"2.5\"",        // a quoted value
      "1.0,1,2.5",          // a real where an integer stands
      "12345678901,1,2.5",  // eleven integer digits
      "2147483648,1,2.5",   // beyond the 32-bit range
      "1;1;2.5",            // another delimiter
      "1,1,2.5\t",          // a tab after the last field
  };
  for (const std::string& line : lines) EXPECT_FALSE(read_plain(line).accepted) << line;
}

}  // namespace
