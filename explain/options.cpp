#include "explain/options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/run_end.hpp"

namespace explain {

const std::string_view kUsage =
    "Usage: gridmean-explain [--map FILE.svg] [--report FILE.html] [--column NAME]\n"
    "                        < records.csv > verdicts.csv\n"
    "Run in the folder of the 108 monthly grid files, like gridmean: tells for every\n"
    "record line what gridmean does with it, as a CSV table on standard output, and\n"
    "the count of every outcome on standard error.\n"
    "\n"
    "Options:\n"
    "  --map FILE.svg   also draw the domains and every record with a position on a\n"
    "                   map of the Lambert plane (km, north up), written to FILE.svg\n"
    "  --report FILE.html\n"
    "                   also write one self-contained page to read and to share:\n"
    "                   the outcomes, the map, outcomes by domain and by year,\n"
    "                   the window means and months, the first lines of each\n"
    "                   outcome\n"
    "  --column NAME    the value column of the map's cells and the report's\n"
    "                   means (default: the first value column)\n"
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
  bool have_map = false, have_report = false, have_column = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      print_and_exit(kUsage);
    }
    if (arg == "--version") {
      print_and_exit("gridmean-explain " GRIDMEAN_VERSION "\n");
    }
    if (arg.empty() || arg[0] != '-') continue;
    std::string_view name = arg, value;
    bool inline_value = false;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    if (name != "--map" && name != "--report" && name != "--column") {
      bad_argument("unknown option '" + std::string(arg) + "'");
    }
    if (!inline_value) {
      if (i + 1 >= argc) bad_argument("option '" + std::string(name) + "' needs a value");
      value = argv[++i];
    }
    if (value.empty()) bad_argument("option '" + std::string(name) + "' needs a value");
    bool& seen = name == "--map" ? have_map : name == "--report" ? have_report : have_column;
    if (seen) bad_argument("option '" + std::string(name) + "' given twice");
    seen = true;
    (name == "--map" ? o.map_path : name == "--report" ? o.report_path : o.column) = std::string(value);
  }
  if (have_column && !have_map && !have_report) bad_argument("option '--column' needs '--map' or '--report'");
  return o;
}

}  // namespace explain
