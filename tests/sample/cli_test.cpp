// The generator's command line: usage text, refused arguments, determinism.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sample_run.hpp"

namespace sample_test {
namespace {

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

TEST(SampleCommandLine, RefusesBadArgumentsBeforeWriting) {
    const char* cases[] = {
        "--columns 0",    "--columns 99", "--columns 2.5", "--cells 1.5",   "--missing -0.1",
        "--rare nan",     "--outside 2",  "--records 12x", "--records -1",  "--grid-records 2147483648",
        "--seed -1",      "--bogus",      "extra",         "--crlf=yes",    "--seed",
        "--columns=",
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
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = read_file(entry.path());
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
                ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << name;
                continue;
            }
            ASSERT_TRUE(text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) << name << ": bare LF";
            stripped += text[i];
        }
        EXPECT_EQ(stripped, first.at(name)) << name;
    }

    for (const auto& [name, text] : other) {
        if (text.find('\n') + 1 == text.size()) continue;  // a monthly file with no cell listed
        EXPECT_NE(text, first.at(name)) << name;
    }
}

}  // namespace
}  // namespace sample_test
