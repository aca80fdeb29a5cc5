#include "explain/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/run_end.hpp"

namespace explain {

const std::string_view kUsage =
    "Usage: gridmean-explain [--map FILE.svg|FILE.png] [--report FILE.html]\n"
    "                        [--column NAME] [--min-count K] [--outline FILE.geojson]\n"
    "                        < records.csv > verdicts.csv\n"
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
    "  -h, --help       show this text and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Every option taking a value also accepts the form --option=VALUE.\n";

namespace {

[[noreturn]] void bad_argument(const std::string& message) {
  std::fprintf(stderr, "gridmean-explain: %s\nTry 'gridmean-explain --help'.\n", message.c_str());
  std::exit(text::kExitRuntimeError);
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_map = false, have_report = false, have_column = false, have_min_count = false, have_outline = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? text::kExitSuccess : text::kExitRuntimeError);
    }
    if (arg == "--version") {
      std::fputs("gridmean-explain " GRIDMEAN_VERSION "\n", stdout);
      std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? text::kExitSuccess : text::kExitRuntimeError);
    }
    if (arg.empty() || arg[0] != '-') continue;
    std::string_view name = arg, value;
    bool inline_value = false;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    if (name != "--map" && name != "--report" && name != "--column" && name != "--min-count" && name != "--outline") {
      bad_argument("unknown option '" + std::string(arg) + "'");
    }
    if (!inline_value) {
      if (i + 1 >= argc) bad_argument("option '" + std::string(name) + "' needs a value");
      value = argv[++i];
    }
    if (value.empty()) bad_argument("option '" + std::string(name) + "' needs a value");
    bool& seen = name == "--map"         ? have_map
                 : name == "--report"    ? have_report
                 : name == "--column"    ? have_column
                 : name == "--min-count" ? have_min_count
                                         : have_outline;
    if (seen) bad_argument("option '" + std::string(name) + "' given twice");
    seen = true;
    if (name == "--min-count") {
      // At most ten digits: the number cannot overflow before it is checked.
      bool digits = value.size() <= 10;
      std::uint64_t n = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      o.min_count = digits ? n : 0;
      if (o.min_count < 1 || o.min_count > 1000000000) {
        bad_argument("option '--min-count' takes a whole number of records from 1 to 1000000000, not '" +
                     std::string(value) + "'");
      }
      continue;
    }
    (name == "--map"      ? o.map_path
     : name == "--report" ? o.report_path
     : name == "--column" ? o.column
                          : o.outline_path) = std::string(value);
  }
  for (const auto& [given, option] : {std::pair{have_column, "--column"}, std::pair{have_min_count, "--min-count"},
                                      std::pair{have_outline, "--outline"}}) {
    if (given && !have_map && !have_report)
      bad_argument("option '" + std::string(option) + "' needs '--map' or '--report'");
  }
  return o;
}

}  // namespace explain
