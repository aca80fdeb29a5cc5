#!/usr/bin/env bash
# shellcheck disable=SC2015
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
# gridmean-split --slurm across the nodes of a private four-node cluster
# (slurm_cluster.sh): merged and --parts runs against a single run of
# gridmean byte for byte (output, standard error, status), a table that
# stops part way, and a run with one node drained. Every chunk's gridmean is
# a wrapper that notes the node it ran on ($SLURMD_NODENAME), so that the
# chunks are seen to have run on different nodes, and never on the drained
# one. Exit status 77 (a skip) where the Slurm or munge packages are absent.
# The cluster's faults (a node that stops answering, a controller killed, a
# job killed on its node, ...) are the rows of split_cluster_faults_test.sh,
# run by hand for now: bash split_cluster_faults_test.sh BUILD.
#
#   split_cluster_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
gridmean=$(absolute "$1")
sample=$(absolute "$2")
split=$(absolute "$3")
# shellcheck source=tests/split/slurm_cluster.sh
. "$(dirname "$0")/slurm_cluster.sh"
cluster_require

tmp=$(mktemp -d "${TMPDIR:-/tmp}/split-cluster-test.XXXXXX")
trap 'cluster_stop; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cluster_start "$tmp/cluster" 4 || exit 1
echo "private Slurm cluster up: nodes ${CLUSTER_NODES[*]}"

# The runs' folders have a blank and shell text in their names.
top="$tmp/run \$(touch pwned) it's"
mkdir -p "$top/hold"
"$sample" --out "$top/data" --columns 2 --cells 0.1 --missing 0.1 --records 600 --seed 31 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$top/data
# A line with one field too many at about three fifths: a stop in chunk 3 of 4.
awk 'NR == 360 { print $0 ",extra" } { print }' "$data/records.csv" > "$top/stops.csv"
cluster_gridmean_wrapper "$top/gridmean-on-node" "$gridmean" "$top/nodes.log" "$top/hold"

# check LABEL TABLE CHUNKS [--parts]: the single run, then the cluster run,
# compared byte for byte; with --parts the parts are put together with
# --merge-parts first. Leaves the nodes the chunks ran on in $ran_on (one
# "CHUNK NODE" line each).
ran_on=''
check() {
  local label=$1 table=$2 chunks=$3 parts=${4:-} c task
  c=$top/case-$((++cases))
  mkdir -p "$c/single"
  ln -s "$data"/PM_Jorv_* "$c/single/"
  (cd "$c/single" && "$gridmean" < "$table" > ../single.out 2> ../single.err; echo $? > ../single.status)
  : > "$top/nodes.log"
  timeout 300 "$split" --slurm --wait ${parts:+"$parts"} -n "$chunks" -w "$c/work" -o "$c/out" -d "$data" \
    -g "$top/gridmean-on-node" "$table" > "$c/split.stdout" 2> "$c/split.err"
  echo $? > "$c/split.status"
  cluster_compare "$label" "$c" "$parts"
  # Each chunk that ran once, on a node of this cluster. A chunk after a
  # stop may have been stopped before its gridmean began.
  ran_on=$(awk '{ print $1, $2 }' "$top/nodes.log" | sort -n)
  for ((task = 1; task <= chunks; task++)); do
    case $(grep -c "^$task " <<< "$ran_on") in
      1) grep -Eq "^$task n[1-4]\$" <<< "$ran_on" || fail "$label: chunk $task on no node of the cluster: $ran_on" ;;
      0) [ "$(cat "$c/single.status")" != 0 ] || fail "$label: chunk $task never ran" ;;
      *) fail "$label: chunk $task ran more than once: $ran_on" ;;
    esac
  done
  echo "$label: chunks on $(awk '{ print $2 }' <<< "$ran_on" | sort | uniq -c | awk '{ printf "%s%s:%s", sep, $2, $1; sep = " " }')"
}
cases=0
nodes_used() { awk '{ print $2 }' <<< "$ran_on" | sort -u | wc -l; }

check "clean table" "$data/records.csv" 4
[ "$(nodes_used)" -ge 2 ] || fail "clean table: every chunk on one node: $ran_on"
check "stop in the third chunk" "$top/stops.csv" 4
grep -q '^STOP' "$top/case-2/single.err" || fail "the stopping table did not stop: $(cat "$top/case-2/single.err")"
check "clean table, --parts" "$data/records.csv" 4 --parts
[ "$(nodes_used)" -ge 2 ] || fail "clean table, --parts: every chunk on one node: $ran_on"
check "stop in the third chunk, --parts" "$top/stops.csv" 4 --parts
[ -d "$top/case-4/out/part-0003" ] && [ ! -e "$top/case-4/out/part-0004" ] ||
  fail "--parts with a stop in chunk 3: parts $(ls "$top/case-4/out")"

# One node drained: more chunks than the nodes left, none of them on it.
cluster_set_state n4 drain "drained by the test" || fail "cannot drain n4"
cluster_wait_state n4 drain 30 || fail "n4 is not drained"
check "n4 drained, 6 chunks" "$data/records.csv" 6
grep -q ' n4$' <<< "$ran_on" && fail "a chunk ran on the drained node: $ran_on"
[ "$(nodes_used)" -ge 2 ] || fail "n4 drained: every chunk on one node: $ran_on"
cluster_set_state n4 resume
[ ! -e pwned ] && [ ! -e "$top/pwned" ] && [ ! -e "$tmp/pwned" ] || fail "a folder name was run as a command"

if [ "$failures" -ne 0 ]; then
  cluster_logs
  echo "$failures failure(s)"
  exit 1
fi
echo "all $cases runs across the nodes agree with the single run"
