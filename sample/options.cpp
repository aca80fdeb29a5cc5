/*
 * Turns the argument list into one Options value, or into a single error message at the first bad
 * argument. Each pass of the loop splits off an inline value, handles the flags, rejects unknown
 * names, fetches the value and then checks and stores it. Folder, seed and line ending are copied
 * into both the grid and the record settings, so the two writers agree. When an option is
 * repeated, the last one wins.
 */
#include "sample/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace sample {

// The defaults and limits here are plain text. A changed initializer, such as columns = 10 in
// GridSettings, or a changed limit in parse_options must be repeated here by hand.
const std::string_view kUsage =
    "Usage: gridmean-sample [OPTION]...\n"
    "Write synthetic input for gridmean into a folder: the 108 monthly grid files\n"
    "PM_Jorv_<SFBA|SAC|LA>1KM.<YYYYMM>.csv of 2000 to 2002, a record table located\n"
    "by latitude and longitude (records.csv) and, on request, one located by grid\n"
    "cell (records_grid.csv). The same options and seed give the same bytes.\n"
    "\n"
    "Options:\n"
    "  --out DIR           folder to write into, created if missing (default .)\n"
    "  --columns N         value columns of the monthly files, 1 to 98 (default 10)\n"
    "  --cells FRACTION    share of each domain's cells the files list (default 1)\n"
    "  --missing FRACTION  chance that a listed cell is left out of one month\n"
    "                      (default 0)\n"
    "  --rare FRACTION     share of values written in less common notations such as\n"
    "                      1.2346E+01, 1.2346D+01, +12.3456, .8123 (default 0.001)\n"
    "  --records N         records in records.csv (default 1000; 0 writes only the\n"
    "                      header)\n"
    "  --outside FRACTION  share of random records outside every domain\n"
    "                      (default 0.05)\n"
    "  --grid-records N    records in records_grid.csv (default 0: not written)\n"
    "  --seed S            seed, 0 to 18446744073709551615 (default 1)\n"
    "  --crlf              end lines with CR LF instead of LF\n"
    "  --no-grids          write only the record tables\n"
    "  -h, --help          show this text and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Every option taking a value also accepts the form --option=VALUE.\n";

namespace {

// Accepts text only when the number uses all of it: "12x" stops at the x and fails, as do an empty
// text, a leading plus or blank, and a number too large for T.
template <class T>
bool parse_number(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// from_chars also reads "inf" and "nan" as doubles, so a successful parse alone does not prove a
// usable share.
bool parse_fraction(std::string_view text, double& value) {
  return parse_number(text, value) && std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string_view>& args, std::string& error) {
  // Must match the chain of names at the end of the loop. A name added here without a branch there
  // would fall into the last else and be read as the seed.
  static constexpr std::string_view kValued[] = {"--out",     "--columns", "--cells",        "--missing", "--rare",
                                                 "--outside", "--records", "--grid-records", "--seed"};
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    // Splits at the first equals sign, so --out=a=b names the folder a=b. Short options are not
    // split: -h=1 stays whole and is reported as unknown.
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string quoted(1, '\'');
    quoted.append(name).push_back('\'');

    if (name == "--help" || name == "-h" || name == "--version" || name == "--crlf" || name == "--no-grids") {
      if (inline_value) {
        error = "option " + quoted + " takes no value";
        return std::nullopt;
      }
      // Help and version only set a flag and parsing goes on, so a bad argument after --help still
      // ends in an error.
      if (name == "--crlf")
        o.grid.crlf = o.records.crlf = true;
      else if (name == "--no-grids")
        o.write_grids = false;
      else if (name == "--version")
        o.version = true;
      else
        o.help = true;
      continue;
    }
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      error = "unknown option " + quoted;
      return std::nullopt;
    }
    if (!inline_value && i + 1 == args.size()) {
      error = "option " + quoted + " needs a value";
      return std::nullopt;
    }
    // The next argument is taken whatever it looks like: "--out --crlf" names a folder --crlf and
    // leaves the line endings alone. An inline value may be empty, which the checks below must
    // handle.
    const std::string_view value = inline_value ? *inline_value : args[++i];
    const auto bad = [&](const char* what) {
      error = "option " + quoted + " needs " + what + ", not '" + std::string(value) + "'";
      return std::nullopt;
    };

    if (name == "--out") {
      if (value.empty()) return bad("a folder");
      o.grid.out_dir = o.records.out_dir = std::string(value);
    } else if (name == "--columns") {
      // The number goes straight into the settings before its range is checked. That does no harm,
      // as a failure returns nothing and drops o.
      if (!parse_number(value, o.grid.columns) || o.grid.columns < 1 || o.grid.columns > 98)
        return bad("a whole number from 1 to 98");
    } else if (name == "--cells") {
      if (!parse_fraction(value, o.grid.cells)) return bad("a fraction from 0 to 1");
    } else if (name == "--missing") {
      if (!parse_fraction(value, o.grid.missing)) return bad("a fraction from 0 to 1");
    } else if (name == "--rare") {
      if (!parse_fraction(value, o.grid.rare)) return bad("a fraction from 0 to 1");
    } else if (name == "--outside") {
      if (!parse_fraction(value, o.records.outside)) return bad("a fraction from 0 to 1");
    } else if (name == "--records" || name == "--grid-records") {
      // Read as long long, so 2147483648 still parses and is then turned down by the limit.
      long long& n = name == "--records" ? o.records.records : o.records.grid_records;
      if (!parse_number(value, n) || n < 0 || n > std::numeric_limits<std::int32_t>::max())
        return bad("a whole number from 0 to 2147483647");
    } else {
      // An unsigned target makes from_chars refuse a minus sign, so -1 is an error and does not
      // wrap round to the largest seed.
      std::uint64_t seed = 0;
      if (!parse_number(value, seed)) return bad("a whole number from 0 to 18446744073709551615");
      o.grid.seed = o.records.seed = seed;
    }
  }
  return o;
}

}  // namespace sample
