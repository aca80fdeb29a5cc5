// gridmean-split's side of the exchange with chunks that write their series
// lines in place, driven line by line as the chunks would: who is told what
// and when, what a chunk may not say, and where the files are cut.
#include "split/in_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run.hpp"
#include "text/chunk_exchange.hpp"

namespace {

namespace ex = text::exchange;

// One record's lines in a series file: a row and the line of one blank.
std::string record(int id) {
  std::string r = std::to_string(id);
  return std::string(16 - r.size(), ' ') + r + ",2000,01,2000,02,  0.100E+01,  0.200E+01 \r\n \r\n";
}

const std::string kHeader = "id,YY_in \r\n";

struct SplitSide {
  explicit SplitSide(int chunks) {
    for (int k = 1; k <= chunks; ++k) {
      split::Chunk c;
      c.number = static_cast<std::uint64_t>(k);
      table.chunks.push_back(c);
    }
    place = std::make_unique<split::InPlace>(table, dir.path().string(), std::vector<split::Target>{}, split::Inputs{});
  }
  // Chunk k says `m`, line by line.
  void says(std::uint64_t k, const ex::FromChunk& m) {
    const std::string text = ex::encode(m);
    for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      place->heard(k, std::string_view(text).substr(from, nl - from),
                   [this](std::uint64_t to, const std::string& said) { told.emplace_back(to, said); });
    }
  }
  // What chunk k was told last ("" when nothing).
  std::string last_told(std::uint64_t k) const {
    for (auto it = told.rbegin(); it != told.rend(); ++it) {
      if (it->first == k) return it->second;
    }
    return "";
  }
  // Chunk 1 names and makes pm25.csv.
  void made() {
    says(1, ex::Names{kHeader.size(), {"pm25.csv"}});
    EXPECT_EQ(last_told(1), "make\n");
    dir.write("pm25.csv", kHeader);
    says(1, ex::Open{});
  }
  std::string at_later(std::uint64_t offset) const {
    struct stat st;
    EXPECT_EQ(::stat((dir.path() / "pm25.csv").c_str(), &st), 0);
    return ex::encode(ex::At{offset, {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}}});
  }
  // Chunk k writes `lines` at `offset` and says so.
  void writes(std::uint64_t k, std::uint64_t offset, const std::string& lines, std::uint64_t said) {
    std::string file = dir.read("pm25.csv");
    if (file.size() < offset + lines.size()) file.resize(offset + lines.size(), '\0');
    file.replace(offset, lines.size(), lines);
    dir.write("pm25.csv", file);
    if (k > 1) says(k, ex::Open{});
    says(k, ex::Written{said});
  }

  testrun::Workdir dir;
  split::ChunkTable table;
  std::unique_ptr<split::InPlace> place;
  std::vector<std::pair<std::uint64_t, std::string>> told;
};

TEST(InPlace, ChunksAreGivenTheirPlacesInInputOrderOnly) {
  SplitSide run(3);
  const std::string a = record(1) + record(2), b = record(3), c = record(4) + record(5) + record(6);
  // Chunk 3 and 2 end first: nobody is placed before chunk 1 has made the
  // files and said its own bytes.
  run.says(3, ex::Rows{kHeader.size(), c.size(), true, {"pm25.csv"}});
  run.says(2, ex::Rows{kHeader.size(), b.size(), true, {"pm25.csv"}});
  run.made();
  EXPECT_EQ(run.last_told(2), "");
  run.says(1, ex::Rows{kHeader.size(), a.size(), true, {"pm25.csv"}});
  EXPECT_EQ(run.last_told(1), "at " + std::to_string(kHeader.size()) + "\n");
  EXPECT_EQ(run.last_told(2), run.at_later(kHeader.size() + a.size()));
  EXPECT_EQ(run.last_told(3), run.at_later(kHeader.size() + a.size() + b.size()));
  run.writes(3, kHeader.size() + a.size() + b.size(), c, c.size());
  run.writes(1, kHeader.size(), a, a.size());
  run.writes(2, kHeader.size() + a.size(), b, b.size());
  run.place->finish(3);
  EXPECT_EQ(run.dir.read("pm25.csv"), kHeader + a + b + c);
}

TEST(InPlace, NoChunkAfterOneThatEndedEarlyIsPlaced) {
  SplitSide run(3);
  run.made();
  const std::string a = record(1);
  run.says(1, ex::Rows{kHeader.size(), a.size(), false, {"pm25.csv"}});
  run.says(2, ex::Rows{kHeader.size(), a.size(), true, {"pm25.csv"}});
  EXPECT_EQ(run.last_told(2), "");
  run.writes(1, kHeader.size(), a, a.size());
  run.place->finish(1);
  EXPECT_EQ(run.dir.read("pm25.csv"), kHeader + a);
}

TEST(InPlace, AChunkThatSaidLessThanItWroteIsNamedAndCutOff) {
  // Chunk 2 said 10 bytes fewer than its lines take: chunk 3's place begins
  // inside them, and chunk 2's range does not end at a line end.
  SplitSide run(3);
  run.made();
  const std::string a = record(1), b = record(2) + record(3), c = record(4);
  run.says(1, ex::Rows{kHeader.size(), a.size(), true, {"pm25.csv"}});
  run.says(2, ex::Rows{kHeader.size(), b.size() - 10, true, {"pm25.csv"}});
  run.says(3, ex::Rows{kHeader.size(), c.size(), true, {"pm25.csv"}});
  run.writes(1, kHeader.size(), a, a.size());
  run.writes(2, kHeader.size() + a.size(), b, b.size() - 10);
  run.writes(3, kHeader.size() + a.size() + b.size() - 10, c, c.size());
  EXPECT_EXIT(run.place->finish(3), testing::ExitedWithCode(2),
              "chunk 2's series lines in .*pm25.csv do not end at a line end");
  // What is whole before it is kept.
  EXPECT_EQ(run.dir.read("pm25.csv").substr(0, kHeader.size() + a.size()), kHeader + a);
}

TEST(InPlace, WhatAChunkMayNotSayEndsTheRunNamingIt) {
  using Said = std::vector<std::pair<std::uint64_t, ex::FromChunk>>;
  const ex::Rows rows{kHeader.size(), 1, true, {"pm25.csv"}};
  const struct {
    const char* what;
    Said said;  // after chunk 1 has made the files
    const char* message;
  } cases[] = {
      {"a line of no message", {}, "chunk 2's gridmean said what gridmean-split does not take: 'hello'"},
      {"names from a later chunk", {{2, ex::Names{5, {"pm25.csv"}}}}, "chunk 2's gridmean said what"},
      {"written before a place", {{1, ex::Written{10}}}, "chunk 1's gridmean said what .* now: 'written 10'"},
      {"rows twice", {{2, rows}, {2, rows}}, "chunk 2's gridmean said what .* now: 'rows "},
      {"open twice", {{1, ex::Open{}}}, "chunk 1's gridmean said what .* now: 'open'"},
      {"written with other bytes", {{1, rows}, {1, ex::Written{2}}}, "now: 'written 2'"},
      {"other files than chunk 1's",
       {{2, ex::Rows{kHeader.size(), 1, true, {"other.csv"}}}, {1, rows}},
       "chunk 2 names other series files than chunk 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitSide run(2);
    run.made();
    EXPECT_EXIT(
        {
          if (c.said.empty()) run.place->heard(2, "hello", [](std::uint64_t, const std::string&) {});
          for (const auto& [k, m] : c.said) run.says(k, m);
          std::exit(0);
        },
        testing::ExitedWithCode(2), c.message);
  }
}

TEST(InPlace, AChunkThatEndedNormallyWithoutWritingHasFailed) {
  SplitSide run(1);
  run.made();
  run.says(1, ex::Rows{kHeader.size(), 10, true, {"pm25.csv"}});
  run.place->ended(1);
  EXPECT_EQ(run.table.at(1).status, 2);
  EXPECT_NE(run.table.at(1).err.find("ended without writing its series lines"), std::string::npos);
}

}  // namespace
