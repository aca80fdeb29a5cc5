/*
 * Turns the command line, then the GRIDMEAN_SPLIT_ environment variables, into one Options value.
 * The option loop mostly stores texts and the mode; the runner, the numbers and the use of --parts
 * are checked after it, since some of these checks depend on the final mode. The environment is
 * read last, so a mistake on the command line is reported before one in a variable. A refused
 * value ends the program through die. Nothing is looked up on disk: whether a folder exists or a
 * chunk number is in the table is not checked here.
 */
#include "split/options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "split/fail.hpp"
#include "text/run_end.hpp"

namespace split {

namespace {

// Printed as it stands by --help. The defaults and counts named in it are plain text, so a change
// of a default elsewhere has to be repeated here by hand.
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
    "  -r, --runner R      xargs or parallel (side by side, the default; both\n"
    "                      names run the same) or loop (one chunk after another)\n"
    "  -w, --work DIR      work folder for the chunks (default: a new temporary\n"
    "                      folder, removed at the end); must be new or empty\n"
    "  -k, --keep          keep the work folder\n"
    "      --summary FILE  the summary table's file (default: standard output;\n"
    "                      with --slurm: OUT/summary.csv)\n"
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

// For mistakes in how options are used, where the help text has the answer; a malformed value goes
// to die directly.
[[noreturn]] void bad(const std::string& message) { die(message + " (see --help)"); }

// A whole number from 1, written in decimal digits without a sign; numbers
// beyond 2^64 - 1 are read as that (every count is capped later).
std::uint64_t positive(std::string_view text, std::string_view what) {
  // The first digit must be 1 to 9, so "0" and "007" are refused as well as "+5". The test of
  // empty() comes first because text[0] must not be read from an empty text.
  bool ok = !text.empty() && text[0] >= '1' && text[0] <= '9';
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  if (!ok) die(std::string(what) + " must be a whole number from 1: '" + std::string(text) + "'");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With digits alone left, overflow is the one error possible. from_chars leaves value untouched
  // then, so 18446744073709551616 would come out as 0 without this line.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  (void)end;
  return value;
}

[[noreturn]] void print_and_exit(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);  // ferror below tells
  // The output is buffered, so a full disk may show only at the flush, while a failure during
  // fwrite stays marked in the stream. Either one gives the error status.
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? text::kExitSuccess : text::kExitRuntimeError);
}

}  // namespace

namespace {

// A whole number in `lo`..`hi` from the variable `name`, when it is set.
void whole(const char* name, std::uint64_t lo, std::uint64_t hi, std::uint64_t& v) {
  const char* text = std::getenv(name);
  // A variable set to nothing counts as unset; in both cases v keeps what the caller put into it,
  // which is how defaults survive.
  if (!text || !*text) return;
  const std::string_view t = text;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars stops at the first character it cannot use: "12x" gives 12 with `end` at the x,
  // which the comparison with the text's end refuses. A number too large is refused here, not
  // capped as in positive().
  if (error != std::errc() || end != t.data() + t.size() || n < lo || n > hi) {
    die(std::string(name) + " must be a whole number from " + std::to_string(lo) +
        (hi == UINT64_MAX ? "" : " to " + std::to_string(hi)) + ": '" + std::string(t) + "'");
  }
  v = n;
}

// "0" or "1" from the variable `name`, when it is set.
void flag(const char* name, bool& v) {
  // Starts from the present value, so that an unset variable writes the same value back.
  std::uint64_t n = v ? 1 : 0;
  whole(name, 0, 1, n);
  v = n == 1;
}

}  // namespace

void read_environment(Options& o) {
  whole("GRIDMEAN_SPLIT_FIRST", 1, UINT64_MAX, o.first_share);
  flag("GRIDMEAN_SPLIT_IN_PLACE", o.in_place);
  flag("GRIDMEAN_SPLIT_FOLLOW", o.follow);
  // whole() needs a 64-bit variable to write to, hence the copy. The limit of 64 makes the cast
  // back to unsigned exact.
  std::uint64_t threads = o.place_threads;
  whole("GRIDMEAN_SPLIT_PLACE_THREADS", 1, 64, threads);
  o.place_threads = static_cast<unsigned>(threads);
  // This default is stored even when the variable is unset, so it replaces whatever slurm_patience
  // held before the call.
  std::uint64_t patience = 600;
  whole("GRIDMEAN_SPLIT_SLURM_PATIENCE", 1, std::uint64_t{86400} * 365, patience);
  o.slurm_patience = static_cast<double>(patience);
}

Options parse_options(int argc, char** argv) {
  Options o;
  // Kept as text until the mode is settled; when an option is repeated, its last value counts.
  std::string chunks_text, jobs_text, chunk_text;
  enum : int {
    // Options without a short letter are numbered from 256, above every character code, so that
    // none can be taken for a letter such as 'n' in the switch.
    kSplitOnly = 256,
    kMergeOnly,
    kRunChunk,
    kSlurm,
    kParts,
    kMergeParts,
    kSummary,
    kWait,
    kTime,
    kMergeTime,
    kPartition,
    kAccount,
    kSbatch,
    kVersion,
  };
  // An option with a short form carries that letter as its value, so both spellings reach the same
  // case. The entry of nulls ends the table for getopt_long and must stay last.
  static const struct option kLong[] = {
      {"chunks", required_argument, nullptr, 'n'},
      {"jobs", required_argument, nullptr, 'j'},
      {"data", required_argument, nullptr, 'd'},
      {"out", required_argument, nullptr, 'o'},
      {"gridmean", required_argument, nullptr, 'g'},
      {"runner", required_argument, nullptr, 'r'},
      {"work", required_argument, nullptr, 'w'},
      {"keep", no_argument, nullptr, 'k'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"split-only", no_argument, nullptr, kSplitOnly},
      {"merge-only", no_argument, nullptr, kMergeOnly},
      {"run-chunk", required_argument, nullptr, kRunChunk},
      {"slurm", no_argument, nullptr, kSlurm},
      {"parts", no_argument, nullptr, kParts},
      {"merge-parts", required_argument, nullptr, kMergeParts},
      {"summary", required_argument, nullptr, kSummary},
      {"wait", no_argument, nullptr, kWait},
      {"time", required_argument, nullptr, kTime},
      {"merge-time", required_argument, nullptr, kMergeTime},
      {"partition", required_argument, nullptr, kPartition},
      {"account", required_argument, nullptr, kAccount},
      {"sbatch", required_argument, nullptr, kSbatch},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are this program's
  // getopt keeps its place in this global, so it is set to the first argument after the program's
  // name.
  optind = 1;
  while (true) {
    const int previous = optind;
    // The leading colon makes a missing value come back as ':' rather than '?', which tells it
    // apart from an unknown option.
    const int c = ::getopt_long(argc, argv, ":n:j:d:o:g:r:w:kh", kLong, nullptr);
    if (c == -1) break;
    // optarg is null for an option without a value, and a std::string must not be made from null.
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'n': chunks_text = value; break;
      case 'j': jobs_text = value; break;
      case 'd':
        o.data = value;
        // Tells an explicit `-d .` from the default: the merge modes add this folder's monthly
        // files to their inputs only when it was named.
        o.data_given = true;
        break;
      case 'o': o.out = value; break;
      case 'g': o.gridmean = value; break;
      case 'r': o.runner = value; break;
      case 'w': o.work = value; break;
      case 'k': o.keep = true; break;
      // Does not return, so no break is needed. It acts as soon as it is met: `-h --bogus` shows
      // the help, `--bogus -h` reports the unknown option.
      case 'h': print_and_exit(kUsage);
      case kVersion: print_and_exit(std::string(kProgram) + " " + GRIDMEAN_VERSION + "\n");
      // The mode options all write the same field, so the last one given wins: `--slurm
      // --merge-only` merges.
      case kSplitOnly: o.mode = Mode::split; break;
      case kMergeOnly: o.mode = Mode::merge; break;
      case kRunChunk:
        chunk_text = value;
        o.mode = Mode::run;
        break;
      case kSlurm: o.mode = Mode::slurm; break;
      case kParts: o.parts = true; break;
      case kMergeParts:
        o.parts_from = value;
        o.mode = Mode::merge_parts;
        break;
      case kSummary: o.summary = value; break;
      case kWait: o.wait = true; break;
      case kTime: o.time = value; break;
      case kMergeTime: o.merge_time = value; break;
      // Joined with its value into a single argument. These and the --sbatch arguments share one
      // list, in command line order.
      case kPartition: o.sbatch_args.push_back("--partition=" + value); break;
      case kAccount: o.sbatch_args.push_back("--account=" + value); break;
      case kSbatch: o.sbatch_args.push_back(value); break;
      case ':': {
        const std::string arg = argv[previous < argc ? previous : argc - 1];
        bad("option " + (optopt ? "-" + std::string(1, static_cast<char>(optopt)) : arg.substr(0, arg.find('='))) +
            " needs a value");
      }
      default: {
        const std::string arg = previous < argc ? argv[previous] : "";
        if (optopt == 0 && arg.starts_with("--") && arg.find('=') != std::string::npos) {
          const std::string name = arg.substr(0, arg.find('='));
          for (const struct option* l = kLong; l->name; ++l) {
            if (name == std::string("--") + l->name) bad("option " + name + " takes no value");
          }
        }
        bad("unknown option " + (optopt ? "-" + std::string(1, static_cast<char>(optopt)) : arg));
      }
    }
  }
  // Stepping past the record table lets the next test see whether a second operand follows. A lone
  // "-" is an operand to getopt and arrives here too.
  if (optind < argc) o.records = argv[optind++];
  if (optind < argc) bad("one record table at most");
  // An empty runner passes like one that was not given.
  if (!o.runner.empty() && o.runner != "xargs" && o.runner != "parallel" && o.runner != "loop") {
    die("unknown runner " + o.runner + " (parallel, xargs or loop)");
  }
  // Converted only if --run-chunk is still the mode, so a bad number is not reported when a later
  // mode option replaced it. The number's upper limit is not tested here.
  if (o.mode == Mode::run) o.chunk = positive(chunk_text, "--run-chunk");
  if (o.parts && o.mode != Mode::all && o.mode != Mode::slurm && o.mode != Mode::run) {
    bad("--parts goes with a run here, --slurm or --run-chunk");
  }
  // When one chunk is run or a work folder merged, --jobs and --chunks are ignored, even if
  // malformed: `--merge-only -j abc` is accepted.
  if (o.mode != Mode::run && o.mode != Mode::merge) {
    if (!jobs_text.empty()) o.jobs = positive(jobs_text, "--jobs");
    if (!chunks_text.empty()) o.chunks = positive(chunks_text, "--chunks");
  }
  read_environment(o);
  return o;
}

}  // namespace split
