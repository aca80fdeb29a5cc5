// What the modes of gridmean-split share as they set up a run: the
// programs, the output folder, the inputs and targets of the output rule,
// a folder's lock held for a scope, the environment's plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "split/fail.hpp"
#include "split/lock.hpp"
#include "split/options.hpp"
#include "split/outputs.hpp"

namespace split {

// This program, absolute (for the Slurm job scripts).
std::string self_path();
// The gridmean to run: --gridmean, else the one beside this program, else
// the PATH's; fails (die) when there is none.
std::string find_gridmean(const std::string& given);
// The processors this process may use.
std::uint64_t processors();
// Makes the output folder; fails (die) when it cannot be written.
void check_out(const std::string& out);
// A line naming each work folder left by a killed run ("" when none).
std::string stale_note();
// The steps one by one and Slurm cut equal chunks (a run here makes the
// first smaller: Options::first_share).
inline constexpr std::uint64_t kEqualShare = 100;
// Passes a chunk's standard error on; one that cannot be written leaves the
// status as it is, as a single run's report to a closed standard error does.
void pass_on(const std::string& report);
// The inputs of a run: the record table and the monthly files.
Inputs split_inputs(const Options& o);
// The same folder by what it resolves to.
bool same_folder(const std::string& a, const std::string& b);
// The summary's target: --summary, else standard output; refused (die) in
// the output folder of another run that runs now.
Target summary_target(const std::string& summary, const std::string& out);
// Every file of OUT's part folders, which a run with --parts replaces.
void part_targets(const std::string& out, std::vector<Target>& targets);

// The lock of a folder, held for the scope, and released (its file removed)
// on every way out.
struct HeldLock {
  Lock lock;
  Cleanup release{[this] { lock.release(true); }};
  HeldLock(const std::string& folder, bool exclusive, const char* what) { lock_folder(lock, folder, exclusive, what); }
};

// The value of the environment variable `name` ("" when unset).
std::string env(const char* name);

}  // namespace split
