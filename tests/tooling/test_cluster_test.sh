#!/usr/bin/env bash
# scripts/test-cluster.sh as a user runs it: start a private cluster of two
# nodes, run a batch job on it (and find it in sacct where accounting runs),
# refuse a second start on the same folder, stop it, and leave no process
# and no folder behind.
#   test_cluster_test.sh ROOT
# Exit status 77 (skipped) when Slurm is not installed.
set -uo pipefail
root=$1
script=$root/scripts/test-cluster.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridmean-tc-XXXXXX")
dir=$tmp/cluster
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tc() {
  local command=$1
  shift
  bash "$script" "$command" --dir "$dir" "$@"
}
# Every process whose command line or environment names the folder: the
# daemons, their helpers and the jobs.
leftovers() {
  local f
  for f in /proc/[0-9]*/cmdline; do
    [ "${f%/cmdline}" = "/proc/$$" ] && continue
    cat "$f" "${f%cmdline}environ" 2> /dev/null | tr '\0' '\n' | grep -qF "$dir/" && echo "${f//[^0-9]/}"
  done
}
cleanup() {
  [ ! -f "$dir/cluster.env" ] || tc stop > /dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

tc start --nodes 2 > "$tmp/start.out" 2>&1
status=$?
[ "$status" -ne 77 ] || { cat "$tmp/start.out"; exit 77; }
[ "$status" -eq 0 ] || { cat "$tmp/start.out"; fail "start ended with status $status"; exit 1; }
grep -q "2 nodes (n1 n2)" "$tmp/start.out" || fail "start did not name its nodes: $(cat "$tmp/start.out")"

tc status > "$tmp/status.out" 2>&1 || fail "status of a running cluster: $(cat "$tmp/status.out")"
grep -Eq "^main\*? +up .* 2 +idle" "$tmp/status.out" || fail "status shows no two idle nodes: $(cat "$tmp/status.out")"

tc start --nodes 2 > "$tmp/again.out" 2>&1 && fail "a second start on a running cluster succeeded"
grep -q "already runs in $dir" "$tmp/again.out" || fail "second start: $(cat "$tmp/again.out")"

# shellcheck disable=SC2016  # expanded in the job
tc run sbatch --wait --quiet -o "$tmp/job.out" --wrap='echo "on $SLURMD_NODENAME"' > "$tmp/sbatch.out" 2>&1 ||
  fail "sbatch --wait: $(cat "$tmp/sbatch.out")"
grep -Eq "^on n[12]$" "$tmp/job.out" 2> /dev/null || fail "the job wrote: $(cat "$tmp/job.out" 2>&1)"

# Accounting reaches slurmdbd a moment after the job ends.
if grep -q "accounting: yes" "$tmp/start.out"; then
  for ((k = 0; k < 100; k++)); do
    state=$(tc run sacct -X -n -P -o State 2> /dev/null)
    [ "$state" = COMPLETED ] && break
    sleep 0.2
  done
  [ "$state" = COMPLETED ] || fail "sacct shows the job as '$state'"
else
  echo "accounting not checked: $(grep accounting "$tmp/start.out")"
fi

tc stop > "$tmp/stop.out" 2>&1 || fail "stop: $(cat "$tmp/stop.out")"
[ "$(cat "$tmp/stop.out")" = "test cluster stopped and $dir removed" ] || fail "stop said: $(cat "$tmp/stop.out")"
left=$(leftovers)
[ -z "$left" ] || fail "processes left after stop: $(for p in $left; do tr '\0' ' ' < "/proc/$p/cmdline"; echo; done)"
[ ! -e "$dir" ] || fail "stop left $dir"
tc status > /dev/null 2>&1 && fail "status is 0 after stop"

[ "$failures" -eq 0 ] || exit 1
echo "a two-node cluster started, ran a job and stopped with nothing left"
