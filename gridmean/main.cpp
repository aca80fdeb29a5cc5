// gridmean: attaches monthly 1-km grid values to point records. It takes no
// options: --help (-h) and --version answer and exit, opening nothing; every
// other argument is ignored. gridmean-split's chunks write their series
// lines in place (GRIDMEAN_PLACE_SERIES, placed_series.hpp).
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "gridmean/placed_series.hpp"
#include "gridmean/run.hpp"
#include "gridmean/series_sink.hpp"
#include "text/process_start.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: gridmean < records.csv > summary.csv\n"
    "\n"
    "Attaches monthly 1-km grid values to point records. Run it in the folder\n"
    "that holds the 108 monthly files PM_Jorv_<SFBA|SAC|LA>1KM.<yyyymm>.csv\n"
    "(2000-01 to 2002-12), with the record table on standard input. The\n"
    "progress lines and the summary table go to standard output; one series\n"
    "file <column>.csv per value column is written into the folder, replacing\n"
    "a file of that name.\n"
    "\n"
    "  -h, --help   show this text and exit\n"
    "  --version    show the version and exit\n"
    "Any other argument is ignored.\n"
    "\n"
    "Exit status: 0 a normal end or a stop (STOP <code> on standard error),\n"
    "1 not enough memory, 2 a run-time error. See man gridmean.\n";

constexpr std::string_view kVersion = "gridmean " GRIDMEAN_VERSION "\n";

// A run waiting for a record table typed at the terminal would first load
// every monthly file and cut the series files of the last run.
constexpr std::string_view kTerminalHint =
    "gridmean: the record table comes on standard input, not from the terminal.\n"
    "Usage: gridmean < records.csv > summary.csv\n"
    "See man gridmean (or gridmean --help).\n";

// The answer to --help, -h or --version, or empty for any other arguments.
std::string_view answer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return kUsage;
    if (a == "--version") return kVersion;
  }
  return {};
}

void to_stderr(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(2, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Failed writes are reported, never a silent death; no file of the run
  // can take the place of a closed standard stream.
  text::start_process();
  const std::string_view reply = answer(argc, argv);
  if (!reply.empty()) {
    // Through the run's standard output, so that a write that fails is
    // reported and never ends with status 0.
    return text::run_to_end([&] { text::output(text::kStdout).put(reply); });
  }
  if (::isatty(0)) {
    to_stderr(kTerminalHint);
    return text::kExitRuntimeError;
  }
  // Every end of the run comes back here: the streams are closed and the
  // exit status returned.
  // The series sink is chosen once: a chunk of gridmean-split writes its
  // lines in place, any other run at once.
  std::unique_ptr<gridmean::SeriesSink> series;
  return text::run_to_end([&] {
    series = gridmean::PlacedSeries::from_environment();
    if (!series) series = std::make_unique<gridmean::DirectSeries>();
    text::close_first(series.get());
    gridmean::run(*series);
  });
}
