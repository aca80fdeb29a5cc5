// The messages between a chunk and gridmean-split: every message survives
// its encoding, and every line that is no message (or no part of one) is
// turned away without taking more than the limits allow.
#include "text/chunk_exchange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ex = text::exchange;

// The lines of an encoded message, without their line feeds.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  for (std::size_t from = 0, nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1) {
    v.push_back(s.substr(from, nl - from));
  }
  return v;
}

TEST(ChunkExchange, EveryMessageReadsBackAsItWasSaid) {
  const std::vector<ex::FromChunk> from_chunk = {
      ex::Names{5, {"pm25.csv", "a b.csv"}},
      ex::Names{0, {}},
      ex::Rows{442, 18446744073709551615u, true, {"pm25.csv"}},
      ex::Rows{442, 0, false, {"x.csv", "y.csv", "z.csv"}},
      ex::Open{},
      ex::Written{123456789},
  };
  for (const ex::FromChunk& m : from_chunk) {
    const std::string text = ex::encode(m);
    ASSERT_TRUE(text.ends_with("\n")) << text;
    ex::ChunkReader reader;
    const std::vector<std::string> lines = lines_of(text);
    ex::FromChunk got;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto r = reader.line(lines[i], got);
      EXPECT_EQ(r, i + 1 == lines.size() ? ex::ChunkReader::Got::message : ex::ChunkReader::Got::more) << text;
    }
    EXPECT_EQ(got, m) << text;
  }
  EXPECT_EQ(ex::encode(ex::Rows{442, 1000, true, {"pm25.csv"}}), "rows 442 1000 1 normal\npm25.csv\n");
  const std::vector<ex::FromSplit> from_split = {
      ex::Make{},
      ex::At{442, {}},
      ex::At{0, {{2049, 77}, {18446744073709551615u, 0}}},
  };
  for (const ex::FromSplit& m : from_split) {
    const std::string text = ex::encode(m);
    ex::FromSplit got;
    ASSERT_TRUE(ex::parse(text.substr(0, text.size() - 1), got)) << text;
    EXPECT_EQ(got, m) << text;
  }
  EXPECT_EQ(ex::encode(ex::At{9, {{1, 2}}}), "at 9 1 2\n");
}

TEST(ChunkExchange, LinesThatAreNoMessageAreTurnedAway) {
  for (std::string_view line : {
           "",
           "open ",
           "Open",
           "written",
           "written -1",
           "written +1",
           "written 1 2",
           "written 18446744073709551616",
           "written  1",
           "names 1",
           "names 1 2 3",
           "names 1 129",
           "rows 1 2 3",
           "rows 1 2 3 done",
           "rows 1 2 x normal",
           "rows 1 2 3 normal ",
           "make",
           "at 1",
       }) {
    ex::ChunkReader reader;
    ex::FromChunk m;
    EXPECT_EQ(reader.line(line, m), ex::ChunkReader::Got::bad) << "'" << line << "'";
    // A reader that turned a line away takes nothing more.
    EXPECT_EQ(reader.line("open", m), ex::ChunkReader::Got::bad);
  }
  for (std::string_view line : {"", "make ", "at", "at ", "at 1 2", "at 1 2 3 4", "at x", "at -1", "open"}) {
    ex::FromSplit m;
    EXPECT_FALSE(ex::parse(line, m)) << "'" << line << "'";
  }
  // Name lines: none empty, none over the line limit.
  for (const std::string& name : {std::string(), std::string(ex::kMaxLine + 1, 'n'), std::string("a\0b", 3)}) {
    ex::ChunkReader reader;
    ex::FromChunk m;
    ASSERT_EQ(reader.line("names 5 2", m), ex::ChunkReader::Got::more);
    EXPECT_EQ(reader.line(name, m), ex::ChunkReader::Got::bad);
  }
  // More pairs than files a run can have.
  std::string at = "at 0";
  for (std::size_t i = 0; i <= ex::kMaxFiles; ++i) at += " 1 2";
  ex::FromSplit m;
  EXPECT_FALSE(ex::parse(at, m));
}

}  // namespace
