// Nothing written before a stop or a run-time error is lost or left half
// written: standard output (to a file, buffered, or to a pipe) and the series
// files hold exactly what a run over the lines before the failing one holds,
// followed on standard output by the stop's whole diagnostic lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

// The columns stand in the order in which latlon_records appends its fields, so the two have to
// change together.
const char* const kLatLonHeader = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out\n";

// Points in the cells with data: SFBA 36/58, SAC 40/30, LA 136/88.
std::string latlon_records(long from, long to) {
  static const char* const points[] = {"37.74489,-122.29170", "38.60695,-121.36969", "34.33957,-117.14940", "0.0,0.0"};
  std::string s;
  for (long i = from; i < to; ++i) {
    s += std::to_string(i) + "," + points[i % 4] + "," + std::to_string(1999 + i % 4) + "," +
         std::to_string(1 + i % 12) + ",2002," + std::to_string(1 + i % 7) + "\n";
  }
  return s;
}

struct Case {
  const char* label;
  bool latlon;       // a latitude/longitude table, else a grid table
  const char* line;  // the failing record line
  int status;
  std::string diagnostics;  // on standard output after the earlier rows
  std::string err;          // the end of standard error, or a part of it for status 2
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label in place of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Each of the 13 failing lines is paired with both kinds of standard output, which gives 26 tests.
class KeptOutput : public testing::TestWithParam<std::tuple<Case, sys::Out>> {};

TEST_P(KeptOutput, RecordFailureKeepsEveryEarlierLine) {
  // Named, not bound: the lambda below captures the case (clang 14 cannot
  // capture a structured binding).
  const Case& c = std::get<0>(GetParam());
  const sys::Out out = std::get<1>(GetParam());
  // Enough records that every buffer has been handed over more than once.
  const long before = 400;
  const std::string header = c.latlon ? kLatLonHeader : sys::kGridHeader;
  auto records = [&](long from, long to) { return c.latlon ? latlon_records(from, to) : sys::grid_records(from, to); };
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir, "GridX,GridY,pm25,no2");
  sys::write_store(w, "GridX,GridY,pm25,no2");
  const sys::Result clean = sys::run(clean_dir, header + records(0, before), {.out = out});
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_GT(clean_dir.read("no2.csv").size(), 3u * 8192);

  const sys::Result r =
      sys::run(w, header + records(0, before) + c.line + "\n" + records(before, before + 5), {.out = out});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, clean.out + c.diagnostics);
  for (const char* name : {"pm25.csv", "no2.csv"}) EXPECT_EQ(w.read(name), clean_dir.read(name)) << name;
  if (c.status == 0) {
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("STOP"), std::string::npos) << r.err;
  }
}

const std::string kCorrupt = " corrupt line in data file. # fields wrong\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptOutput,
    testing::Combine(
        testing::Values(
            Case{"BlankLine", false, "", 0, kCorrupt + " ****\r\n", "STOP drovik_marker3\n"},
            Case{"FieldMissing", false, "  9,36,58,SFBA,2000,1,2000", 0,
                 kCorrupt + " **  9,36,58,SFBA,2000,1,2000**\r\n", "STOP drovik_marker3\n"},
            Case{"BadDates", false, "9,36,58,SFBA,1915,1,2000,13", 0,
                 " bad dates in record.\r\n iyear_in,imonth_in: " + sys::i11(1915) + " " + sys::i11(1) +
                     "\r\n iyear_out,imonth_out: " + sys::i11(2000) + " " + sys::i11(13) + "\r\n",
                 "STOP drovik_marker4\n"},
            Case{"BadDomain", false, "9,36,58,sfba,2000,1,2000,1", 0,
                 " bad domain in record.\r\n bounding_box:sfba    \r\n", "STOP drovik_marker5\n"},
            Case{"BadInteger", false, "9,x,58,SFBA,2000,1,2000,1", 2, "", "Bad integer for item 1 in list input\n"},
            Case{"IntegerOverflow", false, "9,36,58,SFBA,2000,1,2000,99999999999", 2, "",
                 "Integer overflow while reading item 1\n"},
            Case{"BlankField", false, "9,36,58,SFBA,2000,  ,2000,1", 2, "", "End of file\n"},
            Case{"TextAfterQuote", false, "9,36,58,'SFBA'x,2000,1,2000,1", 2, "", "Invalid string input in item 1\n"},
            Case{"ZeroRepeat", false, "9,0*36,58,SFBA,2000,1,2000,1", 2, "",
                 "Zero repeat count in item 1 of list input\n"},
            Case{"RepeatOverflow", false, "9,36,58,SFBA,2000,1,200000001*2000,1", 2, "",
                 "Repeat count overflow in item 1 of list input\n"},
            Case{"BadReal", true, "9,37.7x,-122.3,2000,1,2000,1", 2, "", "Bad real number in item 1 of list input\n"},
            Case{"PointWithoutDigits", true, "9,37.7,-.,2000,1,2000,1", 2, "", "Error during floating point read\n"},
            Case{"LatLonBadDates", true, "9,37.74489,-122.29170,2000,0,2000,1", 0,
                 " bad dates in record.\r\n iyear_in,imonth_in: " + sys::i11(2000) + " " + sys::i11(0) +
                     "\r\n iyear_out,imonth_out: " + sys::i11(2000) + " " + sys::i11(1) + "\r\n",
                 "STOP drovik_marker4\n"}),
        testing::Values(sys::Out::file, sys::Out::pipe)),
    [](const testing::TestParamInfo<std::tuple<Case, sys::Out>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) == sys::Out::file ? "ToFile" : "ToPipe");
    });

// Failures before the record loop: in the load and at the record header.
// Standard output holds the whole progress lines up to the failing file (or
// the whole load and summary header), then the stop's diagnostic lines.
struct EarlyCase {
  const char* label;
  const char* file;     // the monthly file given other content, or empty
  const char* content;  // its content; null: the file is missing
  const char* table;    // standard input
  int status;
  std::string diagnostics;
  std::string err;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.label; }

class KeptOutputEarly : public testing::TestWithParam<EarlyCase> {};

// Cuts the expected load output just after the line for this file. The name has to occur in that
// output, since the cut is computed from where the line is found.
std::string progress_through(const std::string& name) {
  const std::string all = e2e::load_lines(3);
  const std::string line = " reading file:" + name + "\r\n";
  return all.substr(0, all.find(line) + line.size());
}

TEST_P(KeptOutputEarly, FailureKeepsEveryEarlierLine) {
  const EarlyCase& c = GetParam();
  e2e::Workdir w;
  sys::write_store(w);
  // The complete store is written first, so the one file replaced or removed here is the only
  // cause of a failure in the load.
  if (*c.file && c.content) w.write(c.file, c.content);
  if (*c.file && !c.content) std::filesystem::remove(w.path() / c.file);
  // Both runs share the folder, so the second meets whatever the first left there; the checks
  // inside the loop must hold again.
  for (sys::Out out : {sys::Out::file, sys::Out::pipe}) {
    const sys::Result r = sys::run(w, c.table, {.out = out});
    EXPECT_EQ(r.status, c.status) << r.err;
    // With no file named, the load succeeds and the failure comes from the table's header, so all
    // progress lines and the summary header are expected.
    const std::string before =
        *c.file ? progress_through(c.file) : e2e::load_lines(3) + "idnumber,GridX,GridY,pm25 \r\n";
    EXPECT_EQ(r.out, before + c.diagnostics);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (*c.file) {
      EXPECT_EQ(w.exists(c.file), c.content != nullptr) << "a missing monthly file is never created";
    } else {
      // The only line feed being the last character proves there is a single line, also after the
      // second run has opened the file again.
      const std::string series = w.read("pm25.csv");
      EXPECT_TRUE(series.ends_with(",t144 \r\n") && series.find('\n') == series.size() - 1) << "header line only";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptOutputEarly,
    testing::Values(
        EarlyCase{"TooFewColumns", "PM_Jorv_SFBA1KM.200001.csv", "GridX,GridY\n1,1\n", "", 0,
                  " need more than two fields in data file\r\n", "STOP tresel marker0\n"},
        EarlyCase{"CorruptDataLine", "PM_Jorv_LA1KM.200206.csv", "GridX,GridY,pm25\n136,88\n", "", 0,
                  kCorrupt + " **136,88**\r\n", "STOP drovik_marker0b\n"},
        EarlyCase{"BadValue", "PM_Jorv_SAC1KM.200111.csv", "GridX,GridY,pm25\n40,30,1.5.5\n", "", 2, "",
                  "Bad real number in item 1 of list input\n"},
        EarlyCase{"EmptyFile", "PM_Jorv_SFBA1KM.200212.csv", "", "", 2, "",
                  "(unit = 10, file = 'PM_Jorv_SFBA1KM.200212.csv')\nRuntime error: End of file\n"},
        EarlyCase{
            "MissingFile", "PM_Jorv_LA1KM.200001.csv", nullptr, "", 2, "",
            "(unit = 10)\nRuntime error: Cannot open file 'PM_Jorv_LA1KM.200001.csv': No such file or directory\n"},
        EarlyCase{"NoLocationColumns", "", "", "idnumber,year.in,month.in,year.out,month.out\n", 0,
                  " could not find latitude or longitude column\r\n checked for GridX and GridY instead\r\n"
                  " could not identify GridX or GridY or bb header\r\n icol_x: " +
                      sys::i11(0) + "\r\n icol_y: " + sys::i11(0) + "\r\n icol_bb: " + sys::i11(0) + "\r\n",
                  "STOP drovik marker1\n"},
        EarlyCase{"NoIdentifier", "", "", "latitude,longitude,year.in,month.in,year.out,month.out\n", 0,
                  " could not identify idnumber\r\n icol_id: " + sys::i11(0) + "\r\n", "STOP drovik_marker3\n"}),
    [](const testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.label); });

}  // namespace
