#!/usr/bin/env bash
# shellcheck disable=SC2015
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
# gridmean-split --slurm on a real Slurm cluster: a private single-node
# cluster (munged, slurmctld, slurmd) started from a configuration in a
# temporary folder, the split run against a single run of gridmean byte for
# byte (a clean table in 4 chunks, then a table that stops in its third
# chunk: the same output, standard error and status; both merged and with
# --parts), and a submission that sbatch refuses. Every daemon started here
# is stopped by its pid at the end, also when the test fails. Exit status 77
# (a skip) where the Slurm or munge packages are absent.
#
#   split_slurm_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
gridmean=$(absolute "$1")
sample=$(absolute "$2")
split=$(absolute "$3")

missing=()
for tool in munged slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: no Slurm cluster can be started here (missing: ${missing[*]}; packages slurmctld slurmd slurm-client munge)"
  exit 77
fi
PATH=$PATH:/usr/sbin

# The cluster's own files: a folder without blanks (slurm.conf cannot quote).
tmp=$(mktemp -d "${TMPDIR:-/tmp}/split-slurm-test.XXXXXX")
chmod 755 "$tmp"
pids=()
stop_cluster() {
  local pid i
  if [ -n "${SLURM_CONF:-}" ] && [ ${#pids[@]} -gt 2 ]; then
    # Jobs of this cluster still queued or running (a failed run).
    squeue -h -o %A 2> /dev/null | xargs -r scancel --quiet 2> /dev/null
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  pids=()
}
trap 'stop_cluster; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
show_logs() {
  local f
  for f in "$tmp"/log/*; do
    echo "---- ${f##*/}"
    tail -n 20 "$f"
  done
}

# ------------------------------------------------------------------ cluster

mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/log"
chmod 700 "$tmp/munge"
head -c 1024 /dev/urandom > "$tmp/munge/munge.key"
chmod 600 "$tmp/munge/munge.key"
socket=$tmp/munge/socket
munged -F -f --socket="$socket" --key-file="$tmp/munge/munge.key" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/seed" \
  --log-file="$tmp/log/munged.log" > "$tmp/log/munged.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || { echo "munged did not start"; show_logs; exit 1; }

# Two free ports of the loopback interface, below the system's range of
# ephemeral ports (where any client's connection could take one first).
free_port() {
  local p low=32768
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || low=32768
  [ "$low" -gt 11000 ] || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null || { echo "$p"; return; }
  done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$((ctld_port + 1))

node=$(hostname -s)
user=$(id -un)
export SLURM_CONF=$tmp/slurm.conf
cat > "$SLURM_CONF" <<EOF
ClusterName=gridmeantest
SlurmctldHost=$node
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
SwitchType=switch/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/backfill
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ReturnToService=2
NodeName=$node CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i -f "$SLURM_CONF" > "$tmp/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$tmp/log/slurmd.out" 2>&1 &
pids+=($!)

state=''
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ]; do
  state=$(timeout 5 sinfo -h -n "$node" -o %t 2> /dev/null)
  [ "$state" = idle ] && break
  sleep 0.1
done
if [ "$state" != idle ]; then
  echo "the private cluster did not come up (node state '$state')"
  show_logs
  exit 1
fi
echo "private Slurm cluster up: node $node, ports $ctld_port and $slurmd_port"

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
  local label=$1 table=$2 parts=${3:-} c f name found=0
  c=$top/case-$((++cases))
  mkdir -p "$c/single"
  ln -s "$data"/PM_Jorv_* "$c/single/"
  (cd "$c/single" && "$gridmean" < "$table" > ../single.out 2> ../single.err; echo $? > ../single.status)
  timeout 300 "$split" --slurm --wait ${parts:+"$parts"} -n 4 -j 2 -w "$c/work" -o "$c/out" -d "$data" -g "$gridmean" \
    "$table" > "$c/split.stdout" 2> "$c/split.err"
  echo $? > "$c/split.status"
  if [ -n "$parts" ]; then
    [ ! -e "$c/out/summary.csv" ] || fail "$label: a summary.csv beside the parts"
    "$split" --merge-parts "$c/out" -o "$c/merged" > "$c/merged.csv" || fail "$label: --merge-parts failed"
    mv "$c/merged.csv" "$c/out/summary.csv"
    for f in "$c"/merged/*; do mv "$f" "$c/out/"; done
  fi
  cmp -s "$c/single.out" "$c/out/summary.csv" || fail "$label: summary differs"
  cmp -s "$c/single.err" "$c/split.err" || fail "$label: standard error differs: $(cat "$c/split.err")"
  cmp -s "$c/single.status" "$c/split.status" ||
    fail "$label: exit status $(cat "$c/split.status"), single run $(cat "$c/single.status")"
  [ ! -s "$c/split.stdout" ] || fail "$label: output on standard output: $(cat "$c/split.stdout")"
  for f in "$c"/single/*; do
    [ -L "$f" ] && continue
    name=${f##*/}
    found=$((found + 1))
    cmp -s "$f" "$c/out/$name" || fail "$label: series file $name differs"
  done
  [ "$found" -gt 0 ] || fail "$label: the single run wrote no series file"
  [ "$(cat "$c/work/chunks" 2> /dev/null)" = 4 ] || fail "$label: not 4 chunks"
}
cases=0

check "clean table" "$data/records.csv"
# A line with one field too many at about three fifths: a stop in chunk 3.
awk 'NR == 240 { print $0 ",extra" } { print }' "$data/records.csv" > "$top/stops.csv"
check "stop in the third chunk" "$top/stops.csv"
grep -q '^STOP' "$top/case-2/single.err" || fail "the stopping table did not stop: $(cat "$top/case-2/single.err")"
check "clean table, --parts" "$data/records.csv" --parts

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
check "stop in the third chunk, --parts" "$top/stops.csv" --parts
[ -d "$top/case-4/out/part-0003" ] && [ ! -e "$top/case-4/out/part-0004" ] ||
  fail "--parts with a stop in chunk 3: parts $(ls "$top/case-4/out")"
[ ! -e pwned ] && [ ! -e "$top/pwned" ] && [ ! -e "$tmp/pwned" ] || fail "a folder name was run as a command"

# A submission that sbatch refuses: status 2, a message, no job left behind.
timeout 120 "$split" --slurm -n 4 -w "$top/refused" -o "$top/refused-out" -d "$data" -g "$gridmean" \
  --partition no-such-partition "$data/records.csv" > "$top/refused.out" 2> "$top/refused.err"
status=$?
[ "$status" -eq 2 ] || fail "refused submission: exit status $status"
grep -q 'sbatch refused' "$top/refused.err" || fail "refused submission: no message: $(cat "$top/refused.err")"
[ -z "$(squeue -h -o %A)" ] || fail "jobs left in the queue: $(squeue)"

if [ "$failures" -ne 0 ]; then
  show_logs
  echo "$failures failure(s)"
  exit 1
fi
echo "all $cases cluster runs agree with the single run"
