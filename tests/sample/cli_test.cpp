// The generator's command line: usage text, refused arguments, determinism,
// an address space limit.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sample_run.hpp"

namespace sample_test {
namespace {

// Runs the generator as a child process and judges it by its exit status, its two output streams
// and what it leaves on disk. The tests work in fresh scratch folders and name an output folder
// that does not exist yet, so for help, version and refused arguments its mere absence afterwards
// shows that nothing was written. Where output is compared, a whole folder is read into a map from
// file name to bytes, so a missing or extra file counts as a difference just as a changed byte
// does.
TEST(SampleCommandLine, HelpPrintsUsageAndWritesNothing) {
  ScratchDir scratch;
  const RunResult r = run_sample(scratch.path() / "out", "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: gridmean-sample")) << r.out;
  for (const char* option : {"--out", "--columns", "--cells", "--missing", "--rare", "--records", "--outside",
                             "--grid-records", "--seed", "--crlf", "--no-grids"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_FALSE(fs::exists(scratch.path() / "out"));
}

TEST(SampleCommandLine, VersionPrintsTheProjectVersionAndWritesNothing) {
  // The second case puts a valid option first: --version must still win over a run that was
  // already asked for.
  for (const char* args : {"--version", "--records 5 --version"}) {
    ScratchDir scratch;
    const RunResult r = run_sample(scratch.path() / "out", args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, "gridmean-sample " GRIDMEAN_VERSION "\n") << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_FALSE(fs::exists(scratch.path() / "out")) << args;
  }
}

// Standard output on a full disk: the usage, the version and a run's summary
// lines that cannot be written make the run fail and say so.
TEST(SampleCommandLine, AStandardOutputThatCannotBeWrittenFailsTheRun) {
  const std::vector<std::vector<std::string>> cases = {{"--help"}, {"--version"}, {"--no-grids", "--records", "5"}};
  for (const std::vector<std::string>& args : cases) {
    ScratchDir scratch;
    // Built by hand instead of through run_sample, which has no way to redirect standard output.
    // Every write to /dev/full fails with "No space left on device", which is where the end of the
    // expected message comes from.
    testrun::Options options{.stdout_file = "/dev/full", .binary = GRIDMEAN_SAMPLE_BINARY, .args = {"--out", "out"}};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const RunResult r = testrun::run(scratch.path(), "", options);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, "gridmean-sample: cannot write the standard output: No space left on device\n") << args[0];
  }
}

TEST(SampleCommandLine, RefusesBadArgumentsBeforeWriting) {
  // Covers values out of range, trailing characters, a value given to a flag, an empty value, and
  // unknown words. 2147483648 is one more than a 32-bit int holds. "--seed" really lacks its
  // value, since run_sample puts --out first and these words last.
  const char* cases[] = {
      "--columns 0", "--columns 99", "--columns 2.5", "--cells 1.5",  "--missing -0.1",
      "--rare nan",  "--outside 2",  "--records 12x", "--records -1", "--grid-records 2147483648",
      "--seed -1",   "--bogus",      "extra",         "--crlf=yes",   "--seed",
      "--columns=",  "--version=1",
  };
  for (const char* args : cases) {
    ScratchDir scratch;
    const fs::path out = scratch.path() / "out";
    const RunResult r = run_sample(out, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.err.starts_with("gridmean-sample: ")) << args << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << args;
  }
}

// Every file of a folder, by name.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // The iterator's order is unspecified; the map sorts by name, so two folders can be compared
  // with ==.
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

TEST(SampleCommandLine, SameSeedSameBytesAndCrlfChangesOnlyLineEnds) {
  ScratchDir scratch;
  const std::string common = " --cells 0.05 --missing 0.2 --rare 0.05 --records 300 --grid-records 100";
  const auto generate = [&](const std::string& name, const std::string& args) {
    const fs::path out = scratch.path() / name;
    const RunResult r = run_sample(out, common + " " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return folder_contents(out);
  };
  const auto first = generate("a", "--seed 42");
  // Spelled with "=" on purpose, so that both ways of giving a value must lead to the same bytes.
  const auto again = generate("b", "--seed=42");
  const auto crlf = generate("c", "--seed 42 --crlf");
  const auto other = generate("d", "--seed 43");

  ASSERT_EQ(first.size(), 110u);  // 108 monthly files and two record tables
  EXPECT_TRUE(first == again);

  ASSERT_EQ(crlf.size(), first.size());
  for (const auto& [name, text] : crlf) {
    std::string stripped;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        // A CR counts only as the first half of CR LF. It is left out of the stripped text, and
        // the LF after it is kept on the next turn.
        ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << name;
        continue;
      }
      ASSERT_TRUE(text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) << name << ": bare LF";
      stripped += text[i];
    }
    EXPECT_EQ(stripped, first.at(name)) << name;
  }

  for (const auto& [name, text] : other) {
    // With only a header line, the first LF is the last character, and such a file is the same for
    // any seed. An empty text is skipped too: npos + 1 wraps to 0, its size.
    if (text.find('\n') + 1 == text.size()) continue;  // a monthly file with no cell listed
    EXPECT_NE(text, first.at(name)) << name;
  }
}

// Under ulimit -v, swept in 1 MiB steps from where the program can barely
// start to where it succeeds: every run writes the unlimited run's bytes or
// ends with status 1, never by a signal (the record tables' second thread
// may not be had: they are then written after the grids).
TEST(SampleCommandLine, AnAddressSpaceLimitGivesTheSameBytesOrStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit swept here";
#endif
  ScratchDir scratch;
  const std::vector<std::string> common = {"--cells", "0.05", "--records", "300", "--grid-records", "100"};
  const auto run_at = [&](long kb, const std::string& name) {
    testrun::Options options{.binary = "/bin/sh"};
    // After -c and the script, sh takes the next argument as $0 and the rest as "$@", so paths
    // need no quoting here. The limit survives exec, and because exec replaces the shell, the
    // status seen is the generator's own.
    options.args = {"-c", kb > 0 ? "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\"",
                    GRIDMEAN_SAMPLE_BINARY, "--out", (scratch.path() / name).string()};
    options.args.insert(options.args.end(), common.begin(), common.end());
    return testrun::run(scratch.path(), "", options);
  };
  ASSERT_EQ(run_at(0, "unlimited").status, 0);
  const auto reference = folder_contents(scratch.path() / "unlimited");

  int successes = 0, memory_errors = 0;
  // From 4 MiB to 64 MiB, counted in KiB as ulimit -v does, and ended early by the fourth success.
  for (long kb = 4096; kb <= 64L * 1024 && successes < 4; kb += 1024) {
    const std::string name = "limit-" + std::to_string(kb);
    const RunResult r = run_at(kb, name);
    // Here the dynamic loader gave up before main was reached, which tells nothing about the
    // generator, so the step counts neither way.
    if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "ulimit -v " << kb << ": status " << r.status << "\n" << r.err;
    if (r.status == 0) {
      ++successes;
      EXPECT_TRUE(folder_contents(scratch.path() / name) == reference) << "ulimit -v " << kb;
    } else {
      ++memory_errors;
    }
  }
  // Both counts are needed: without a failure and several successes the sweep would not have
  // crossed the limit where the program starts to fit.
  EXPECT_GT(memory_errors, 0) << "no limit swept was too small";
  EXPECT_EQ(successes, 4) << "no limit swept let the run succeed";
}

}  // namespace
}  // namespace sample_test
