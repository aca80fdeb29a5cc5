// Standard output that is the record table or one of the monthly files
// (`>>`, `1<>`, also through a link) is refused before a single byte is
// written to it: the run would read back its own lines, or change the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What the shell does with standard output, in a run folder holding the
// record table t.csv and links to the monthly files of a data folder. The
// file named `victim` must stay as it was.
struct OntoCase {
  const char* label;
  const char* redirections;  // after `exec gridmean`
  const char* victim;        // the input standard output lands on, or empty
  const char* message;
};

void PrintTo(const OntoCase& c, std::ostream* os) { *os << c.label; }

class OutputOntoInput : public testing::TestWithParam<OntoCase> {};

TEST_P(OutputOntoInput, IsRefusedBeforeAnyWrite) {
  const OntoCase& c = GetParam();
  e2e::Workdir data, w;
  sys::write_store(data);
  for (const auto& e : fs::directory_iterator(data.path()))
    fs::create_symlink(e.path(), w.path() / e.path().filename());
  fs::create_symlink(data.path() / "PM_Jorv_SAC1KM.200107.csv", w.path() / "link.csv");
  w.write("t.csv", sys::kGridHeader + sys::grid_records(0, 30));
  const fs::path victim_path = fs::canonical(w.path() / (*c.victim ? c.victim : "t.csv"));
  const std::string before = read_file(victim_path);

  const std::string script = std::string("exec \"$0\" ") + c.redirections;
  const sys::Result r =
      sys::run(w, "", {.timeout_seconds = 60, .binary = "/bin/sh", .args = {"-c", script, GRIDMEAN_BINARY}});
  EXPECT_EQ(read_file(victim_path), before);
  if (!*c.victim) {
    // Standard output elsewhere: the run as usual.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(w.exists("pm25.csv"));
    return;
  }
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "(unit = 6, file = 'stdout')\nRuntime error: " + std::string(c.message))) << r.err;
  EXPECT_FALSE(w.exists("pm25.csv")) << "opened before the check";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOntoInput,
    testing::Values(OntoCase{"AppendedToTheTable", "< t.csv >> t.csv", "t.csv",
                             "Standard output is the record table read from standard input"},
                    OntoCase{"OpenedReadWriteOnTheTable", "< t.csv 1<> t.csv", "t.csv",
                             "Standard output is the record table read from standard input"},
                    OntoCase{"AppendedToAMonthlyFile", "< t.csv >> PM_Jorv_LA1KM.200212.csv",
                             "PM_Jorv_LA1KM.200212.csv",
                             "Standard output is 'PM_Jorv_LA1KM.200212.csv', one of the monthly input files"},
                    OntoCase{"AppendedToAMonthlyFileThroughALink", "< t.csv >> link.csv", "link.csv",
                             "Standard output is 'PM_Jorv_SAC1KM.200107.csv', one of the monthly input files"},
                    OntoCase{"AppendedElsewhere", "< t.csv >> out.csv", "", ""}),
    [](const testing::TestParamInfo<OntoCase>& info) { return std::string(info.param.label); });

}  // namespace
