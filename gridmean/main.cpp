// gridmean: attaches monthly 1-km grid values to point records. It takes no
// options: --help (-h) and --version answer and exit, opening nothing; every
// other argument is ignored, but for gridmean-split's own first argument
// --place-series SOCKET FOLDER (placed_series.hpp).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "gridmean/placed_series.hpp"

#include "gridmean/run.hpp"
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
    "Any other argument is ignored (but for --place-series SOCKET FOLDER as the\n"
    "first, which gridmean-split gives the chunks it runs).\n"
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
  if (argc >= 2 && std::string_view(argv[1]) == "--place-series") {
    int fd = -1;
    const std::string_view f = argc == 4 ? std::string_view(argv[2]) : std::string_view();
    struct stat st;
    if (argc != 4 || std::from_chars(f.data(), f.data() + f.size(), fd).ptr != f.data() + f.size() || f.empty() ||
        fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || argv[3][0] != '/') {
      to_stderr("gridmean: --place-series needs the socket and the folder that gridmean-split gives\n");
      return text::kExitRuntimeError;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    gridmean::PlacedSeries placed(fd, argv[3]);
    return text::run_to_end([&] { gridmean::run(&placed); });
  }
  return text::run_to_end([] { gridmean::run(); });
}
