// gridmean-sample: writes synthetic monthly grid files and record tables for
// gridmean. The monthly files and the record tables are written side by side
// on two threads; each draws from its own seeded streams, so the bytes do not
// depend on the timing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "sample/grid_files.hpp"
#include "sample/options.hpp"
#include "sample/record_tables.hpp"
#include "text/process_start.hpp"
#include "text/run_end.hpp"

namespace {

// Every successful end goes through here: what was printed must have reached
// standard output, or the run fails and says so (a full disk behind `>`
// would otherwise end with status 0 and less output).
int printed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int err = errno;
  // Nothing more can be done when standard error fails too: the status says it.
  (void)std::fprintf(stderr, "gridmean-sample: cannot write the standard output: %s\n", std::strerror(err));
  return text::kExitRuntimeError;
}

int run(int argc, char** argv) {
  using namespace sample;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = parse_options(args, error);
  if (!options) {
    (void)std::fprintf(stderr, "gridmean-sample: %s\nTry 'gridmean-sample --help'.\n", error.c_str());
    return text::kExitRuntimeError;
  }
  if (options->help) {
    (void)std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);  // checked by printed()
    return printed(text::kExitSuccess);
  }
  if (options->version) {
    (void)std::fputs("gridmean-sample " GRIDMEAN_VERSION "\n", stdout);  // checked by printed()
    return printed(text::kExitSuccess);
  }

  const std::string& dir = options->grid.out_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    (void)std::fprintf(stderr, "gridmean-sample: cannot create folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return text::kExitMemoryError;
  }

  std::exception_ptr records_failure;
  auto write_records = [&] {
    try {
      write_record_tables(options->records);
    } catch (...) {
      records_failure = std::current_exception();
    }
  };
  std::thread records;
  try {
    records = std::thread(write_records);
  } catch (const std::system_error&) {
    // No second thread to be had (under ulimit -v there may be no room for
    // its stack): the tables are written after the grids, the same bytes.
  }
  GridSummary grids;
  std::exception_ptr grids_failure;
  try {
    if (options->write_grids) grids = write_grid_files(options->grid);
  } catch (...) {
    grids_failure = std::current_exception();
  }
  if (records.joinable()) {
    records.join();
  } else {
    write_records();
  }

  for (const std::exception_ptr& failure : {grids_failure, records_failure}) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      (void)std::fprintf(stderr, "gridmean-sample: %s\n", e.what());
    }
    return text::kExitMemoryError;
  }

  // Each print is checked by printed().
  if (options->write_grids)
    (void)std::printf("%s: %d monthly files, %lld data lines\n", dir.c_str(), grids.files, grids.lines);
  (void)std::printf("%s/%s: %lld records\n", dir.c_str(), kRecordTable, options->records.records);
  if (options->records.grid_records > 0)
    (void)std::printf("%s/%s: %lld records\n", dir.c_str(), kGridRecordTable, options->records.grid_records);
  return printed(text::kExitSuccess);
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit makes a write fail (reported), not kill the program;
  // no output file can take the place of a closed standard stream.
  text::start_process();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory for the options or the writers' set-up could not be had.
    (void)std::fputs("gridmean-sample: Cannot allocate memory\n", stderr);
    return text::kExitMemoryError;
  }
}
