/*
 * Turns the command line into an Options value, or ends the program with an error message, the
 * usage text or the version. parse_options walks the arguments once from left to right and stores
 * plain values directly, but keeps numbers as text until the walk is over. Checks that depend on
 * the mode come after the walk, because a later argument can still change the mode. Nothing on
 * disk is looked at here: paths are passed on as they were typed.
 */
#include "split/options.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "split/fail.hpp"
#include "text/run_end.hpp"

namespace split {

namespace {

// Adjacent literals join into one string, so each line carries its own newline. The text is not
// derived from the parser: an option added to parse_options has to be added here by hand.
const std::string_view kUsage =
    "Usage: gridmean-split [OPTION]... [RECORDS]\n"
    "Split the record table RECORDS (standard input when absent or -) into chunks,\n"
    "run gridmean on each chunk in its own folder, which links the 108 monthly\n"
    "files, and put the outputs back together in input order: the summary table\n"
    "on standard output and the series files in the output folder, as a single\n"
    "run of gridmean in the data folder would have written them. When a chunk\n"
    "stops or fails, the chunks before it and its own output are kept, its\n"
    "standard error is passed on and its exit status is the program's, again as\n"
    "in a single run.\n"
    "\n"
    "Options:\n"
    "  -n, --chunks N      number of chunks (default: the number of jobs; at most\n"
    "                      the number of record lines)\n"
    "  -j, --jobs J        chunks run at the same time (default: processors; with\n"
    "                      --slurm: no limit)\n"
    "  -d, --data DIR      folder of the monthly files (default .)\n"
    "  -o, --out DIR       folder for the series files (default .)\n"
    "  -g, --gridmean EXE  the gridmean program (default: gridmean beside this\n"
    "                      program, else on the PATH)\n"
    "  -r, --runner R      xargs or parallel (side by side, the default) or loop\n"
    "                      (one chunk after another)\n"
    "  -w, --work DIR      work folder for the chunks (default: a new temporary\n"
    "                      folder, removed at the end); must be new or empty\n"
    "  -k, --keep          keep the work folder\n"
    "      --parts         no merge: the outputs of chunk K go to OUT/part-K/\n"
    "                      (summary.csv and the series files), as gridmean wrote\n"
    "                      them for that chunk\n"
    "      --merge-parts DIR  put the parts of DIR together into OUT and the\n"
    "                      summary table (standard output or --summary)\n"
    "  -h, --help          show this text and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "On a Slurm cluster (the work, data and output folders and the programs must\n"
    "be seen at the same paths by every node):\n"
    "  --slurm             split RECORDS into --work (required), submit one job\n"
    "                      array that runs the chunks (at most --jobs at once) and\n"
    "                      one merge job that runs after all of them; the summary\n"
    "                      table goes to --summary\n"
    "  --summary FILE      the summary table of --slurm and --merge-only (default\n"
    "                      with --slurm: OUT/summary.csv, else standard output)\n"
    "  --wait              wait for the merge job, pass on its standard error and\n"
    "                      exit with its status (without it: print the job ids)\n"
    "  --partition P, --time T, --account A\n"
    "                      passed to sbatch as --partition, --time, --account\n"
    "  --merge-time T      the merge job's --time (default: --time)\n"
    "  --sbatch ARG        one more sbatch argument (repeatable), e.g. --mem=2G\n"
    "\n"
    "The three steps can also be run one by one, for another scheduler:\n"
    "  --split-only        split RECORDS into --work (needs -w) and print the\n"
    "                      number of chunks\n"
    "  --run-chunk K       run chunk K (1 to the number of chunks) of --work\n"
    "  --merge-only        put the outputs of --work together\n";

// Callers go on as if the error case were gone, so die must not return: value() below would
// otherwise read past the last argument.
[[noreturn]] void bad(const std::string& message) { die(message + " (see --help)"); }

// A whole number from 1, written in decimal digits without a sign; numbers
// beyond 2^64 - 1 are read as that (every count is capped later).
std::uint64_t positive(std::string_view text, std::string_view what) {
  // The first digit must be 1 to 9, which refuses "0", "007", "+5" and an empty text in one test.
  bool ok = !text.empty() && text[0] >= '1' && text[0] <= '9';
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  if (!ok) die(std::string(what) + " must be a whole number from 1: '" + std::string(text) + "'");
  std::uint64_t value = 0;
  // Only digits are left, so the whole text is consumed and overflow is the one possible error.
  // from_chars leaves value untouched then, hence the explicit maximum: "18446744073709551616"
  // gives 18446744073709551615.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  (void)end;
  return value;
}

void print_and_exit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed before exiting so that a failed write, to a full disk for example, shows in the exit
  // status. ferror also catches an error fwrite met earlier, which a later successful flush would
  // not report.
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? text::kExitSuccess : text::kExitRuntimeError);
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  // Kept as text because the mode decides whether they are read at all. When one is repeated, the
  // last wins.
  std::string chunks_text, jobs_text, chunk_text;
  bool have_records = false;
  // The flag, not the name, tells whether a table was given, so a second name is refused even
  // after "-" or an empty one.
  auto take_record = [&](std::string_view name) {
    if (have_records) bad("one record table at most");
    o.records = std::string(name);
    have_records = true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg, inline_value;
    bool has_inline = false;
    // Only long options are split, at the first "=": "--sbatch=--mem=2G" gives the value
    // "--mem=2G". A table named "a=b.csv" stays whole, and "-n=4" ends as an unknown option.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    // Moves i past the value it takes, so a branch must call it exactly once. The next argument is
    // taken whatever it looks like: "-o -k" names the folder "-k".
    auto value = [&]() -> std::string {
      if (has_inline) return std::string(inline_value);
      if (i + 1 >= argc) bad("option " + std::string(name) + " needs a value");
      return argv[++i];
    };
    auto flag = [&](bool& f) {
      if (has_inline) bad("option " + std::string(name) + " takes no value");
      f = true;
    };
    if (name == "-n" || name == "--chunks") {
      chunks_text = value();
    } else if (name == "-j" || name == "--jobs") {
      jobs_text = value();
    } else if (name == "-d" || name == "--data") {
      o.data = value();
    } else if (name == "-o" || name == "--out") {
      o.out = value();
    } else if (name == "-g" || name == "--gridmean") {
      o.gridmean = value();
    } else if (name == "-r" || name == "--runner") {
      o.runner = value();
    } else if (name == "-w" || name == "--work") {
      o.work = value();
    } else if (name == "-k" || name == "--keep") {
      flag(o.keep);
    } else if (name == "--split-only") {
      // f is thrown away; the call is there to refuse an inline value such as "--split-only=no".
      // Of several mode options the last one wins.
      bool f = false;
      flag(f);
      o.mode = Mode::split;
    } else if (name == "--merge-only") {
      bool f = false;
      flag(f);
      o.mode = Mode::merge;
    } else if (name == "--run-chunk") {
      chunk_text = value();
      o.mode = Mode::run;
    } else if (name == "--slurm") {
      bool f = false;
      flag(f);
      o.mode = Mode::slurm;
    } else if (name == "--parts") {
      flag(o.parts);
    } else if (name == "--merge-parts") {
      o.parts_from = value();
      o.mode = Mode::merge_parts;
    } else if (name == "--summary") {
      o.summary = value();
    } else if (name == "--wait") {
      flag(o.wait);
    } else if (name == "--time") {
      o.time = value();
    } else if (name == "--merge-time") {
      o.merge_time = value();
    } else if (name == "--partition" || name == "--account") {
      // Both spellings, "--partition short" and "--partition=short", become the single argument
      // "--partition=short". Command-line order is kept among these and the --sbatch arguments.
      o.sbatch_args.push_back(std::string(name) + "=" + value());
    } else if (name == "--sbatch") {
      o.sbatch_args.push_back(value());
    } else if (name == "-h" || name == "--help") {
      // Acts at once: an unknown option before it is reported first, while "-j 0 --help" still
      // prints the help, since numbers are checked after the loop.
      print_and_exit(kUsage);
    } else if (name == "--version") {
      print_and_exit(std::string(kProgram) + " " + GRIDMEAN_VERSION + "\n");
    } else if (arg == "--") {
      // After "--" a name may begin with a dash.
      if (i + 1 < argc) take_record(argv[++i]);
      if (i + 1 < argc) bad("one record table at most");
      break;
    } else if (arg == "-") {
      // Must come before the test for a leading dash, which would refuse "-" as an unknown option.
      take_record(arg);
    } else if (arg.starts_with("-")) {
      bad("unknown option " + std::string(arg));
    } else {
      take_record(arg);
    }
  }
  if (!o.runner.empty() && o.runner != "xargs" && o.runner != "parallel" && o.runner != "loop") {
    die("unknown runner " + o.runner + " (parallel, xargs or loop)");
  }
  // Run mode is set only together with chunk_text, so the text is missing only for "--run-chunk=",
  // which positive refuses.
  if (o.mode == Mode::run) o.chunk = positive(chunk_text, "--run-chunk");
  if (o.parts && o.mode != Mode::all && o.mode != Mode::slurm && o.mode != Mode::run) {
    bad("--parts goes with a run here, --slurm or --run-chunk");
  }
  // In these two modes --jobs and --chunks are accepted but not read, so "-j x --merge-only"
  // passes. Elsewhere an empty text leaves the field at its default.
  if (o.mode != Mode::run && o.mode != Mode::merge) {
    if (!jobs_text.empty()) o.jobs = positive(jobs_text, "--jobs");
    if (!chunks_text.empty()) o.chunks = positive(chunks_text, "--chunks");
  }
  return o;
}

}  // namespace split
