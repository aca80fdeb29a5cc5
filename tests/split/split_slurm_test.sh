#!/usr/bin/env bash
# shellcheck disable=SC2015
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
# gridmean-split --slurm on a real Slurm cluster: a private single-node
# cluster (slurm_cluster.sh: munged, slurmctld, one slurmd), the split run against a single run of gridmean byte for
# byte (a clean table in 4 chunks, then a table that stops in its third
# chunk: the same output, standard error and status; both merged and with
# --parts, the chunks-done line of --wait on a terminal), and a submission
# that sbatch refuses. Every daemon started here is stopped by its pid at the
# end, also when the test fails. Exit status 77 (a skip) where the Slurm or
# munge packages are absent.
#
#   split_slurm_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
gridmean=$(absolute "$1")
sample=$(absolute "$2")
split=$(absolute "$3")

# shellcheck source=tests/split/slurm_cluster.sh
. "$(dirname "$0")/slurm_cluster.sh"
cluster_require

tmp=$(mktemp -d "${TMPDIR:-/tmp}/split-slurm-test.XXXXXX")
trap 'cluster_stop; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Two processors: the array's two tasks at a time (-j 2) run side by side.
CLUSTER_CPUS=2 cluster_start "$tmp/cluster" 1 || exit 1
echo "private Slurm cluster up: node ${CLUSTER_NODES[*]}"

# ------------------------------------------------------------------ runs

# A folder name with a blank and shell text in it, for the work and output
# folders that the jobs are given.
top="$tmp/run \$(touch pwned) it's"
mkdir -p "$top"
"$sample" --out "$top/data" --columns 2 --cells 0.1 --missing 0.1 --records 400 --seed 16 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$top/data

# The single run, then the cluster run; outputs compared byte for byte. With
# --parts, the parts put together with --merge-parts.
check() {  # LABEL TABLE [--parts]
  local label=$1 table=$2 parts=${3:-} c
  c=$top/case-$((++cases))
  mkdir -p "$c/single"
  ln -s "$data"/PM_Jorv_* "$c/single/"
  (cd "$c/single" && "$gridmean" < "$table" > ../single.out 2> ../single.err; echo $? > ../single.status)
  timeout 300 "$split" --slurm --wait ${parts:+"$parts"} -n 4 -j 2 -w "$c/work" -o "$c/out" -d "$data" -g "$gridmean" \
    "$table" > "$c/split.stdout" 2> "$c/split.err"
  echo $? > "$c/split.status"
  cluster_compare "$label" "$c" "$parts"
  [ "$(cat "$c/work/chunks" 2> /dev/null)" = 4 ] || fail "$label: not 4 chunks"
}
cases=0

check "clean table" "$data/records.csv"
# A line with one field too many at about three fifths: a stop in chunk 3.
awk 'NR == 240 { print $0 ",extra" } { print }' "$data/records.csv" > "$top/stops.csv"
check "stop in the third chunk" "$top/stops.csv"
grep -q '^STOP' "$top/case-2/single.err" || fail "the stopping table did not stop: $(cat "$top/case-2/single.err")"
check "clean table, --parts" "$data/records.csv" --parts

check "stop in the third chunk, --parts" "$top/stops.csv" --parts
[ -d "$top/case-4/out/part-0003" ] && [ ! -e "$top/case-4/out/part-0004" ] ||
  fail "--parts with a stop in chunk 3: parts $(ls "$top/case-4/out")"
# On a terminal, --wait shows how many chunks are done, on a line of its
# own that is gone before the run ends.
if command -v script > /dev/null; then
  c=$top/case-terminal
  mkdir -p "$c"
  script -qec "$(printf '%q ' timeout 300 "$split" --slurm --wait -n 4 -j 2 -w "$c/work" -o "$c/out" -d "$data" \
    -g "$gridmean" "$data/records.csv")" /dev/null > "$c/terminal.txt" 2>&1
  grep -q "gridmean-split: [0-4] of 4 chunks done" "$c/terminal.txt" ||
    fail "no progress line on a terminal: $(cat -v "$c/terminal.txt")"
  cmp -s "$top/case-1/single.out" "$c/out/summary.csv" || fail "on a terminal: the summary differs"
else
  echo "note: script (bsdutils) is not installed; the progress line of --wait is not tested"
fi
[ ! -e pwned ] && [ ! -e "$top/pwned" ] && [ ! -e "$tmp/pwned" ] || fail "a folder name was run as a command"

# A submission that sbatch refuses: status 2, a message, no job left behind.
timeout 120 "$split" --slurm -n 4 -w "$top/refused" -o "$top/refused-out" -d "$data" -g "$gridmean" \
  --partition no-such-partition "$data/records.csv" > "$top/refused.out" 2> "$top/refused.err"
status=$?
[ "$status" -eq 2 ] || fail "refused submission: exit status $status"
grep -q 'sbatch refused' "$top/refused.err" || fail "refused submission: no message: $(cat "$top/refused.err")"
[ -z "$(squeue -h -o %A)" ] || fail "jobs left in the queue: $(squeue)"

if [ "$failures" -ne 0 ]; then
  cluster_logs
  echo "$failures failure(s)"
  exit 1
fi
echo "all $cases cluster runs agree with the single run"
