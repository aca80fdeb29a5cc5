#include "explain/options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "text/run_end.hpp"

namespace explain {

const std::string_view kUsage =
    "Usage: gridmean-explain [--map FILE.svg] [--report FILE.html] [--column NAME]\n"
    "                        [--record FILE.json] < records.csv > verdicts.csv\n"
    "       gridmean-explain --check FILE.json < records.csv\n"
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
  std::fprintf(stderr, "gridmean-explain: %s\nTry 'gridmean-explain --help'.\n", message.c_str());
  std::exit(text::kExitRuntimeError);
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  bool seen[5] = {};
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
    const std::string_view names[] = {"--map", "--report", "--column", "--record", "--check", "--record-option"};
    const std::size_t which = static_cast<std::size_t>(std::find(std::begin(names), std::end(names), name) - names);
    if (which == std::size(names)) bad_argument("unknown option '" + std::string(arg) + "'");
    if (!inline_value) {
      if (i + 1 >= argc) bad_argument("option '" + std::string(name) + "' needs a value");
      value = argv[++i];
    }
    if (value.empty()) bad_argument("option '" + std::string(name) + "' needs a value");
    if (name == "--record-option") {
      const std::size_t eq = value.find('=');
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
    std::string* const targets[] = {&o.map_path, &o.report_path, &o.column, &o.record_path, &o.check_path};
    *targets[which] = std::string(value);
  }
  o.command.assign(argv, argv + argc);
  if (!o.column.empty() && o.map_path.empty() && o.report_path.empty()) {
    bad_argument("option '--column' needs '--map' or '--report'");
  }
  if (!o.check_path.empty() && (!o.map_path.empty() || !o.report_path.empty() || !o.record_path.empty())) {
    bad_argument("option '--check' cannot be combined with '--map', '--report' or '--record'");
  }
  if (!o.record_options.empty() && o.record_path.empty() && o.report_path.empty()) {
    bad_argument("option '--record-option' needs '--record' or '--report'");
  }
  return o;
}

}  // namespace explain
