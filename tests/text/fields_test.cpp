// The field splitter on the tool's 2056-character line buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fields.hpp"

namespace {

using text::FieldList;

struct Split {
  int count;
  std::vector<std::string> fields;  // without trailing blanks
};

// The declared length defaults to 2056 while only line.size() characters are stored, so a short
// line is parsed as if blanks followed it. Passing reuse lets a test inspect the raw fields, or
// parse twice into the same list.
Split split(const std::string& line, std::size_t length = 2056, FieldList* reuse = nullptr) {
  FieldList local;
  FieldList& f = reuse ? *reuse : local;
  text::DelimiterNumbers numbers;
  int count = -1;
  text::parse(text::Text(line.data(), line.size(), length), ",", count, numbers, f);
  Split s{count, {}};
  // The count can exceed the fields kept: 150 fields give a count of 150, so the loop must also
  // stop at kMaxFields.
  for (int k = 1; k <= count && k <= text::kMaxFields; ++k) s.fields.emplace_back(f.trimmed(k));
  return s;
}

TEST(Parse, WorkedExamples) {
  // Forty characters overflow a 32-character field, so the last case expects only the first 32.
  const std::string forty(40, 'q');
  struct Case {
    std::string line;
    int count;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", 3, {"a", "b", "c"}},
      {"a,,b", 3, {"a", "", "b"}},
      {"a , ,b", 3, {"a", "", "b"}},
      {"a,b,", 3, {"a", "b", ""}},
      {" a , b ", 2, {"a", "b"}},
      {",x", 2, {"", "x"}},
      {",,", 3, {"", "", ""}},
      {",", 1, {""}},
      {"abc", 1, {"abc"}},
      {"xy", 1, {"xy"}},
      {"ab cd,  x", 2, {"ab cd", "x"}},
      {"x", 0, {}},
      {"  x  ", 0, {}},
      {"", 0, {}},
      {forty + ",b", 2, {forty.substr(0, 32), "b"}},
  };
  for (const Case& c : cases) {
    Split s = split(c.line);
    EXPECT_EQ(s.count, c.count) << "line '" << c.line << "'";
    EXPECT_EQ(s.fields, c.fields) << "line '" << c.line << "'";
  }
}

TEST(Parse, TwoDelimitersNumberTheirFields) {
  FieldList f;
  text::DelimiterNumbers numbers;
  int count = 0;
  text::parse(std::string_view("a;b,c"), ",;", count, numbers, f);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(f.trimmed(1), "a");
  EXPECT_EQ(f.trimmed(2), "b");
  EXPECT_EQ(f.trimmed(3), "c");
  // Entry k holds the place in ",;", counted from 1, of the delimiter that ended field k: the
  // semicolon gives 2, the comma 1.
  EXPECT_EQ(numbers.number[1], 2);
  EXPECT_EQ(numbers.number[2], 1);
}

TEST(Parse, FieldWidthCutsAtThirtyTwo) {
  const std::string f32(32, 'a'), f33 = std::string(32, 'b') + "c";
  FieldList f;
  Split s = split(f32 + "," + f33, 2056, &f);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(f.field(1), f32);
  EXPECT_EQ(f.field(2), std::string(32, 'b'));
}

// The delimiter search at every distance, with neighbours of the comma's
// code (and the comma's code with its top bit set) in the way.
TEST(Parse, DelimiterFoundAtEveryDistance) {
  // The comma is 0x2C, between '+' (0x2B) and '-' (0x2D), and 0xAC is 0x2C with 0x80 added. The
  // hex escape ends at the point, which is no hex digit.
  const std::string filler = "-+\xac.x";
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string first;
    for (std::size_t i = 0; i < n; ++i) first += filler[i % filler.size()];
    // The first length ends the text right after "y"; the second leaves blanks behind it.
    for (std::size_t length : {first.size() + 2, std::size_t{2056}}) {
      Split s = split(first + ",y", length);
      ASSERT_EQ(s.count, 2) << n;
      EXPECT_EQ(s.fields[0], first.substr(0, 32)) << n;
      EXPECT_EQ(s.fields[1], "y") << n;
    }
  }
}

TEST(Parse, BlanksBeforeADelimiterStayInTheField) {
  FieldList f;
  split("ab  ,c", 2056, &f);
  // This reads field() because trimmed() would hide the blanks being checked.
  EXPECT_EQ(f.field(1).substr(0, 4), "ab  ");
}

TEST(Parse, EntriesBeyondTheCountKeepOlderContent) {
  FieldList f;
  split("one,two,three,four", 2056, &f);
  // Parsing two fields into the used list leaves entries 3 and 4 as they were, so only the count
  // tells which entries belong to this line.
  Split s = split("x,y", 2056, &f);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(f.trimmed(3), "three");
  EXPECT_EQ(f.trimmed(4), "four");
}

TEST(Parse, MoreThanOneHundredFieldsAreCountedButOnlyOneHundredKept) {
  std::string line;
  // The numbers take 342 characters and the commas 149, so all 491 fit in the 2056.
  for (int i = 1; i <= 150; ++i) {
    if (i > 1) line += ',';
    line += std::to_string(i);
  }
  FieldList f;
  Split s = split(line, 2056, &f);
  EXPECT_EQ(s.count, 150);
  EXPECT_EQ(f.trimmed(100), "100");
}

TEST(Parse, DelimiterInTheLastPositionEndsTheScan) {
  // A comma at position 2056 behaves like a comma followed by blanks.
  std::string line(2054, 'a');
  // 2054 + 2 characters put the comma exactly at position 2056.
  line += "b,";
  Split s = split(line);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.fields[1], "");
  // A lone comma in the last position: one empty field, as for ",".
  Split lone = split(std::string(2055, ' ') + ",");
  EXPECT_EQ(lone.count, 1);
  // The same on a short text that is all delimiters.
  EXPECT_EQ(split(",,", 2).count, 3);
}

TEST(Blanks, ScannersOnBlankAndEmptyTexts) {
  const std::string blank(2056, ' ');
  EXPECT_EQ(text::nblankl(blank), 2056);
  // Positions count from 1; on an all-blank text nblankl gives the last position and nblankr the
  // first.
  EXPECT_EQ(text::nblankr(blank), 1);
  EXPECT_EQ(text::nblankl(std::string_view()), 0);
  EXPECT_EQ(text::nblankl(text::Text("  x", 3, 2056)), 3);
  EXPECT_EQ(text::nblankr(text::Text("  x", 3, 2056)), 3);
  // With nothing stored, the declared length still counts as blanks, unlike the empty view above,
  // which gives 0.
  EXPECT_EQ(text::nblankl(text::Text("", 0, 2056)), 2056);
}

}  // namespace
