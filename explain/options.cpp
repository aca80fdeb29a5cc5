/*
 * Turns the argument list into an Options value in one pass from left to right, then checks the
 * combinations that can only be judged once the whole line is known. Each option name is looked up
 * in a table, and its index there also selects its flag in seen and the string it fills. A bad
 * argument ends the process at once, so parse_options returns only when every check has passed. An
 * empty path or column in the result means that the option was not given, which holds because
 * empty values are refused.
 */
#include "explain/options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "text/run_end.hpp"

namespace explain {

const std::string_view kUsage =
    "Usage: gridmean-explain [--map FILE.svg|FILE.png] [--report FILE.html]\n"
    "                        [--column NAME] [--min-count K] [--outline FILE.geojson]\n"
    "                        [--record FILE.json] < records.csv > verdicts.csv\n"
    "       gridmean-explain --check FILE.json < records.csv\n"
    "Run in the folder of the 108 monthly grid files, like gridmean: tells for every\n"
    "record line what gridmean does with it, as a CSV table on standard output, and\n"
    "the count of every outcome on standard error.\n"
    "\n"
    "Options:\n"
    "  --map FILE.svg   also draw the records with a position over the cells' means:\n"
    "                   an overview and a panel per domain, in the Lambert plane\n"
    "                   (km, north up), written to FILE.svg, or as PNG to a name\n"
    "                   ending in .png\n"
    "  --report FILE.html\n"
    "                   also write one self-contained page to read and to share:\n"
    "                   the outcomes, the map, outcomes by domain and by year,\n"
    "                   the window means and months, the first lines of each\n"
    "                   outcome\n"
    "  --column NAME    the value column of the map's cells and the report's\n"
    "                   means (default: the first value column)\n"
    "  --min-count K    no square, mark or count of the map stands for fewer than K\n"
    "                   records: smaller squares are merged or left out, and\n"
    "                   counted (default 11; 1 turns the rule off and draws a\n"
    "                   mark per record)\n"
    "  --outline FILE.geojson\n"
    "                   also draw the lines and polygons of a GeoJSON file\n"
    "                   (longitude, latitude) on the map, e.g. counties\n"
    "  --record FILE.json\n"
    "                   also write the run's record: version, date, command,\n"
    "                   each monthly file's size and SHA-256, the record table's\n"
    "                   SHA-256 and rows, the count of every outcome\n"
    "  --record-option NAME=VALUE\n"
    "                   keep a caller's option in the record (repeatable)\n"
    "  --check FILE.json\n"
    "                   write no verdicts: say whether the monthly files and the\n"
    "                   table on standard input are still those of the record,\n"
    "                   naming each one that changed (status 0: all the same,\n"
    "                   1: some changed)\n"
    "  -h, --help       show this text and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Every option taking a value also accepts the form --option=VALUE.\n";

namespace {

[[noreturn]] void bad_argument(const std::string& message) {
  // Nothing more can be done when standard error fails: the status says it.
  (void)std::fprintf(stderr, "gridmean-explain: %s\nTry 'gridmean-explain --help'.\n", message.c_str());
  std::exit(text::kExitRuntimeError);
}

// --help and --version: the text must reach standard output, or the run
// fails and says so.
[[noreturn]] void print_and_exit(std::string_view text) {
  // fwrite may do no more than fill the buffer, so a full disk can first show at the flush;
  // success is reported only when all three tests pass.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 &&
      !std::ferror(stdout))
    std::exit(text::kExitSuccess);
  const int err = errno;
  (void)std::fprintf(stderr, "gridmean-explain: cannot write the standard output: %s\n", std::strerror(err));
  std::exit(text::kExitRuntimeError);
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  // One flag for each entry of names, under the same index. The flag of --record-option stays
  // false, since that option may be repeated.
  bool seen[8] = {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes effect as soon as it is reached: a bad argument further left is reported instead, and
    // later arguments are not looked at. In "--map --help" the second word is the file name,
    // because a value is consumed before it could be seen here.
    if (arg == "-h" || arg == "--help") {
      print_and_exit(kUsage);
    }
    if (arg == "--version") {
      print_and_exit("gridmean-explain " GRIDMEAN_VERSION "\n");
    }
    if (arg.empty() || arg[0] != '-') continue;
    std::string_view name = arg, value;
    bool inline_value = false;
    // Only the first '=' splits the word, so "--record-option=A=B" gives the name
    // "--record-option" and the value "A=B". A word with a single dash is not split and ends as an
    // unknown option.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    // The order is relied on: the first six positions match targets below, and the closing checks
    // use seen[2], seen[5] and seen[6] for --column, --outline and --min-count. A new name must
    // keep these in step, and seen must have room for it.
    const std::string_view names[] = {"--map",   "--report",  "--column",    "--record",
                                      "--check", "--outline", "--min-count", "--record-option"};
    const std::size_t which = static_cast<std::size_t>(std::find(std::begin(names), std::end(names), name) - names);
    if (which == std::size(names)) bad_argument("unknown option '" + std::string(arg) + "'");
    if (!inline_value) {
      if (i + 1 >= argc) bad_argument("option '" + std::string(name) + "' needs a value");
      // The next word is taken whatever it looks like; advancing i keeps it from being parsed as
      // an option of its own.
      value = argv[++i];
    }
    if (value.empty()) bad_argument("option '" + std::string(name) + "' needs a value");
    if (name == "--record-option") {
      const std::size_t eq = value.find('=');
      // The name must not be empty, but the value may be: "A=" keeps A with an empty text. A later
      // '=' stays part of the value.
      if (eq == 0 || eq == std::string_view::npos) bad_argument("option '--record-option' needs NAME=VALUE");
      const std::string key(value.substr(0, eq));
      for (const auto& kept : o.record_options) {
        if (kept.first == key) bad_argument("record option '" + key + "' given twice");
      }
      o.record_options.emplace_back(key, value.substr(eq + 1));
      continue;
    }
    if (seen[which]) bad_argument("option '" + std::string(name) + "' given twice");
    seen[which] = true;
    if (name == "--min-count") {
      // At most ten digits: the number cannot overflow before it is checked.
      bool digits = value.size() <= 10;
      std::uint64_t n = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') digits = false;
        // "250" builds up as 2, 25, 250. One character that is not a digit clears the flag for
        // good, so "12x" ends as 0 below and is refused by the same range test as a plain "0".
        if (digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      o.min_count = digits ? n : 0;
      if (o.min_count < 1 || o.min_count > 1000000000) {
        bad_argument("option '--min-count' takes a whole number of records from 1 to 1000000000, not '" +
                     std::string(value) + "'");
      }
      continue;
    }
    // Same order as the first six names. The other two, --min-count and --record-option, have
    // already left through continue, so the index stays within this array.
    std::string* const targets[] = {&o.map_path,    &o.report_path, &o.column,
                                    &o.record_path, &o.check_path,  &o.outline_path};
    *targets[which] = std::string(value);
  }
  o.command.assign(argv, argv + argc);
  const bool have_map = !o.map_path.empty(), have_report = !o.report_path.empty();
  // These three only shape the map or the report, so they are refused without one. The flags are
  // tested rather than the values, because min_count has a default and cannot tell whether it was
  // given.
  for (const auto& [given, option] :
       {std::pair{seen[2], "--column"}, std::pair{seen[6], "--min-count"}, std::pair{seen[5], "--outline"}}) {
    if (given && !have_map && !have_report)
      bad_argument("option '" + std::string(option) + "' needs '--map' or '--report'");
  }
  if (!o.check_path.empty() && (have_map || have_report || !o.record_path.empty())) {
    bad_argument("option '--check' cannot be combined with '--map', '--report' or '--record'");
  }
  // This also refuses --record-option beside --check, since the test above has already ruled out a
  // record or a report there.
  if (!o.record_options.empty() && o.record_path.empty() && !have_report) {
    bad_argument("option '--record-option' needs '--record' or '--report'");
  }
  return o;
}

}  // namespace explain
