// Running gridmean-sample in a scratch folder (through the one run helper,
// support/run.hpp) and reading back what it wrote.
#pragma once

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.hpp"

namespace sample_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
using ScratchDir = testrun::Workdir;
using RunResult = testrun::Result;
using testrun::read_file;

// The three domains as the tests know them, written out independently of
// the tool's own table: name, grid origin in km, cell ranges.
struct Domain {
  const char* name;
  double x0, y0;  // km
  int nx, ny;
};
constexpr Domain kDomains[] = {
    {"SFBA", -189.0, 25.0, 100, 108}, {"SAC", -113.0, 145.0, 80, 64}, {"LA", 167.0, -371.0, 136, 88}};

// Runs the generator with `--out out` and the blank-separated words of
// `args`, in the folder that holds `out`.
inline RunResult run_sample(const fs::path& out, std::string_view args) {
  testrun::Options options{.binary = GRIDMEAN_SAMPLE_BINARY, .args = {"--out", out.string()}};
  for (std::size_t at = args.find_first_not_of(' '); at != std::string_view::npos;
       at = args.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(args.find(' ', at), args.size());
    options.args.emplace_back(args.substr(at, end - at));
    at = end;
  }
  return testrun::run(out.parent_path(), "", options);
}

// Splits text into lines ended by `eol`; a last line without it is an error
// (reported by returning false).
inline bool split_lines(std::string_view text, std::string_view eol, std::vector<std::string_view>& lines) {
  lines.clear();
  while (!text.empty()) {
    const auto end = text.find(eol);
    if (end == std::string_view::npos) return false;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + eol.size());
  }
  return true;
}

inline std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// A whole field read as an integer, or false.
inline bool to_int(std::string_view field, int& value) {
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && ptr == field.data() + field.size();
}

// Whether a field is a real number that gridmean reads: leading blanks, an
// optional sign, digits with at most one decimal point (at least one digit),
// and an optional exponent: a letter E, e, D, d, Q or q with an optional sign
// and digits, or a sign directly followed by digits. On success `value` gets
// the number.
inline bool legal_real(std::string_view field, double& value) {
  std::string normal;
  std::size_t i = field.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const auto digits = [&] {
    std::size_t n = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') normal += field[i++], ++n;
    return n;
  };
  if (field[i] == '+' || field[i] == '-') {
    if (field[i] == '-') normal += '-';
    ++i;
  }
  std::size_t mantissa = digits();
  if (i < field.size() && field[i] == '.') {
    normal += field[i++];
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < field.size()) {
    const char c = field[i];
    if (std::string_view("EeDdQq").find(c) != std::string_view::npos) {
      ++i;
      if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        normal += 'e', normal += field[i++];
      else
        normal += 'e';
    } else if (c == '+' || c == '-') {
      normal += 'e';
      normal += field[i++];
    } else {
      return false;
    }
    if (digits() == 0) return false;
  }
  if (i != field.size()) return false;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  return ec == std::errc() && ptr == normal.data() + normal.size();
}

}  // namespace sample_test
