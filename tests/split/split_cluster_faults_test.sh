#!/usr/bin/env bash
# shellcheck disable=SC2015
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
# gridmean-split --slurm under the faults a cluster has every week, each
# made on a private four-node cluster of its own (slurm_cluster.sh), all
# rows at once:
#
#   C1  chunk 2's node stops answering while its job runs on (its slurmd
#       frozen); Slurm sets it DOWN and requeues the task on another node.
#       The run ends right; then the first attempt wakes and ends. It must
#       leave the parts and the work folder as they are.
#   C2  the merge job's sbatch queues the job but exits 1 ("Socket timed
#       out"); the same command is run again at once. The first run's jobs
#       must all be cancelled, and the second must end with its own merge's
#       status and a whole output.
#   C3  slurmctld killed (SIGKILL) once the first run's chunks are done, started again
#       on its state folder 90 s later. A merge job that Slurm lost must be
#       named as gone with the chunks done and --merge-only -w WORK as the
#       way on (and that command must finish the run); a second run waiting
#       with a patience of 30 s must give up within about that much wall
#       time, not only once its own pauses add up to it.
#   C4  one chunk's job processes killed (SIGKILL) on its node: Slurm marks
#       the task FAILED. The message must name the chunk, its job, task and
#       the signal and say how to resume; the earlier chunk's output is
#       kept as a local run keeps it; the resume it names finishes the run.
#   C5  a node crashes (its slurmd, step daemon and job killed) while it
#       runs chunk 2; Slurm requeues the task. On a terminal, the progress
#       line must say that the chunk was requeued and on which node it runs
#       now.
#
# Each row prints its verdict and the times the fault took (how long
# before the split reports or recovers); the last lines are a table of
# them. Slurm holds a task it requeued after a node failure for 120 s
# before it may start again; the rows let it go at once
# (cluster_release_requeued) unless CLUSTER_REQUEUE_WAIT=slurm.
#
#   split_cluster_faults_test.sh BUILD [ROW...]
#   split_cluster_faults_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT [ROW...]
set -uo pipefail

absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
if [ $# -ge 1 ] && [ -d "$1" ]; then
  build=$(absolute "$1")
  gridmean=$build/gridmean sample=$build/gridmean-sample split=$build/gridmean-split
  shift
elif [ $# -ge 3 ]; then
  gridmean=$(absolute "$1") sample=$(absolute "$2") split=$(absolute "$3")
  shift 3
else
  echo "usage: split_cluster_faults_test.sh BUILD [C1 C2 C3 C4 C5]" >&2
  exit 2
fi
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(C1 C2 C3 C4 C5)
# shellcheck source=tests/split/slurm_cluster.sh
. "$(dirname "$0")/slurm_cluster.sh"
cluster_require

tmp=$(mktemp -d "${TMPDIR:-/tmp}/split-cluster-faults.XXXXXX")
chmod 755 "$tmp"
row_pids=()
# shellcheck disable=SC2317  # called from the trap
stop_rows() {
  local pid
  for pid in "${row_pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${row_pids[@]}"; do wait "$pid" 2> /dev/null; done
  row_pids=()
}
trap 'stop_rows; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

# ------------------------------------------------------------ shared input

"$sample" --out "$tmp/data" --columns 2 --cells 0.1 --missing 0.1 --records 800 --seed 31 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$tmp/data
table=$data/records.csv
mkdir -p "$tmp/single"
ln -s "$data"/PM_Jorv_* "$tmp/single/"
(cd "$tmp/single" && "$gridmean" < "$table" > ../single.out 2> ../single.err) ||
  { echo "the single run failed"; exit 1; }
[ ! -s "$tmp/single.err" ] || { echo "the single run wrote to standard error"; exit 1; }

# --------------------------------------------------------------- helpers

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Seconds since the row began, to a tenth.
t0=0
clock() {
  local now=${EPOCHREALTIME/./}
  echo "$(((now - t0) / 100000))" | sed 's/.$/.&/; s/^\./0./'
}
note() { echo "[$(clock) s] $*"; }
figure() { echo "$row_id $*" >> "$row_dir/figures"; }

# same_as_single OUT SUMMARY: the summary file and every series file of
# the single run, byte for byte; prints what differs.
same_as_single() {
  local out=$1 summary=$2 f name bad=''
  cmp -s "$tmp/single.out" "$summary" || bad+=" ${summary##*/}"
  for f in "$tmp"/single/*; do
    [ -L "$f" ] && continue
    name=${f##*/}
    cmp -s "$f" "$out/$name" || bad+=" $name"
  done
  [ -z "$bad" ] || { echo "differs from the single run:$bad"; return 1; }
}

# parts_as_single PARTS: --merge-parts of the folder, against the single run.
parts_as_single() {
  local m
  m=$(mktemp -d "$row_dir/merged.XXXXXX")
  "$split" --merge-parts "$1" -o "$m" > "$m/summary.csv" 2> "$m.err" ||
    { echo "--merge-parts failed: $(cat "$m.err")"; return 1; }
  same_as_single "$m" "$m/summary.csv"
}

# A listing of every file below the folders with its checksum, but for
# Slurm's own job logs and the split's lock files.
snapshot() {
  find "$@" -type f ! -name 'slurm-*.out' ! -name '.gridmean-split.lock' -print0 2> /dev/null |
    sort -z | xargs -0 -r md5sum
}

# wait_line PATTERN SECONDS: waits until the wrapper's log has a line that
# matches; prints it.
wait_line() {
  local i line
  for ((i = 0; i < $2 * 5; i++)); do
    line=$(grep -E "$1" "$row_dir/nodes.log" 2> /dev/null | head -n 1)
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.2
  done
  return 1
}

# wait_pid PID SECONDS: waits for a background split; its exit status, or
# 124 when it had not ended by then (it is then stopped with SIGTERM).
wait_pid() {
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    kill -0 "$1" 2> /dev/null || break
    sleep 0.2
  done
  if kill -0 "$1" 2> /dev/null; then
    kill -TERM "$1" 2> /dev/null
    wait "$1" 2> /dev/null
    return 124
  fi
  wait "$1"
}

# Lets requeued tasks start now (see the top), until LINE shows in the
# wrapper's log or SECONDS pass; prints the line.
release_until() {
  local i
  for ((i = 0; i < $2; i++)); do
    [ "${CLUSTER_REQUEUE_WAIT:-}" = slurm ] || cluster_release_requeued > /dev/null
    wait_line "$1" 1 && return 0
  done
  return 1
}

# The splits a row started in the background, stopped when the row ends.
spawned=()
spawn() {
  "$@" &
  spawned+=($!)
}
# shellcheck disable=SC2317  # called from the trap
stop_spawned() {
  local pid
  for pid in "${spawned[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${spawned[@]}"; do wait "$pid" 2> /dev/null; done
  spawned=()
}

# A row: a cluster, a wrapper for gridmean that notes each attempt, and the
# row's own folders (W the work folder, O the output folder).
row_begin() {
  row_id=$1
  row_dir=$tmp/$1
  mkdir -p "$row_dir/hold"
  trap 'stop_spawned; cluster_stop' EXIT
  trap 'exit 1' TERM INT
  t0=${EPOCHREALTIME/./}
  cluster_start "$row_dir/cluster" 4 || { fail "the cluster did not come up"; return 1; }
  note "cluster up"
  cluster_gridmean_wrapper "$row_dir/gridmean" "$gridmean" "$row_dir/nodes.log" "$row_dir/hold"
  W=$row_dir/work
  O=$row_dir/out
}

row_end() {
  if [ "$failures" -ne 0 ]; then
    cluster_logs
    echo "$row_id: $failures failure(s)"
    echo "$row_id FAIL" >> "$row_dir/verdict"
    return 1
  fi
  echo "$row_id PASS" >> "$row_dir/verdict"
}

# ------------------------------------------------------------------ rows

row_C1() {
  CLUSTER_SLURMD_TIMEOUT=5 CLUSTER_MESSAGE_TIMEOUT=5 row_begin C1 || return 1
  touch "$row_dir/hold/hold-2-0"
  spawn "$split" --slurm --wait --parts -n 4 -w "$W" -o "$O" -d "$data" -g "$row_dir/gridmean" "$table" \
    > "$row_dir/split.out" 2> "$row_dir/split.err"
  local pid=$! first node status second snap1 snap2 work1 work2 t_freeze t_down t_end
  first=$(wait_line '^2 ' 60) || { fail "chunk 2 did not start"; return 1; }
  node=$(awk '{ print $2 }' <<< "$first")
  note "chunk 2's first attempt on $node: $first; its slurmd frozen"
  cluster_freeze "$node"
  t_freeze=$(clock)
  cluster_wait_state "$node" down 120 || fail "$node not DOWN"
  t_down=$(clock)
  note "$node DOWN"
  second=$(release_until '^2 .* [1-9][0-9]*$' 200) || fail "chunk 2 was not requeued"
  note "chunk 2 again: $second"
  wait_pid "$pid" 180
  status=$?
  t_end=$(clock)
  note "the split ended with status $status: $(head -c 300 "$row_dir/split.err")"
  figure "freeze->DOWN $(awk -v a="$t_freeze" -v b="$t_down" 'BEGIN { print b - a }') s," \
    "freeze->split ended $(awk -v a="$t_freeze" -v b="$t_end" 'BEGIN { print b - a }') s (status $status)"
  [ "$status" -eq 0 ] || fail "the run ended with status $status: $(cat "$row_dir/split.err")"
  parts_as_single "$O" > "$row_dir/check" || fail "the parts at the run's end: $(cat "$row_dir/check")"
  snap1=$(snapshot "$O")
  work1=$(snapshot "$W")

  # The first attempt wakes, its node still not answering, and runs to its end.
  rm "$row_dir/hold/hold-2-0"
  local i
  for ((i = 0; i < 300; i++)); do
    [ -z "$(cluster_job_pids "$node")" ] && break
    sleep 0.2
  done
  note "the first attempt has ended: $(tail -n 2 "$W/slurm-chunk-2.out" 2> /dev/null | tr "\n" " ")"
  [ -z "$(cluster_job_pids "$node")" ] || fail "the first attempt did not end in 60 s"
  cluster_thaw "$node"
  cluster_wait_state "$node" idle 60 > /dev/null 2>&1 || note "$node did not return to service"
  # The output as it was; in the work folder no file new or changed (the
  # stale attempt may take away what it alone had made).
  snap2=$(snapshot "$O")
  work2=$(snapshot "$W")
  if [ "$snap1" != "$snap2" ]; then
    fail "the stale attempt changed the output: $(diff <(echo "$snap1") <(echo "$snap2") | grep '^[<>]' | tr '\n' ';')"
  fi
  work2=$(comm -13 <(sort <<< "$work1") <(sort <<< "$work2"))
  [ -z "$work2" ] || fail "the stale attempt wrote in the work folder: $(tr '\n' ';' <<< "$work2")"
  parts_as_single "$O" > "$row_dir/check" || fail "the parts after the stale attempt: $(cat "$row_dir/check")"
  local part2
  part2=$(find "$O/part-0002" -type f 2> /dev/null | wc -l)
  figure "after the stale attempt: part-0002 holds $part2 file(s)"
  row_end
}

row_C2() {
  row_begin C2 || return 1
  # An sbatch that, for the merge job (the submission without --array),
  # queues it and then reports a timeout, once.
  local real
  real=$(command -v sbatch)
  mkdir -p "$row_dir/bin"
  cat > "$row_dir/bin/sbatch" << EOF
#!/bin/bash
case " \$* " in
  *" --array"*) ;;
  *)
    if [ ! -e "$row_dir/failed-once" ]; then
      : > "$row_dir/failed-once"
      "$real" "\$@" > "$row_dir/lost-merge" || exit
      echo "sbatch: error: Batch job submission failed: Socket timed out on send/recv operation" >&2
      exit 1
    fi ;;
esac
exec "$real" "\$@"
EOF
  chmod +x "$row_dir/bin/sbatch"
  local cmd=("$split" --slurm --wait -n 4 -w "$W" -o "$O" -d "$data" -g "$row_dir/gridmean" "$table")
  local status lost state t1 t2 t3
  PATH=$row_dir/bin:$PATH timeout 120 "${cmd[@]}" > "$row_dir/run1.out" 2> "$row_dir/run1.err"
  status=$?
  t1=$(clock)
  note "first run: status $status: $(head -c 300 "$row_dir/run1.err")"
  [ -e "$row_dir/failed-once" ] || fail "the merge job was never submitted"
  [ "$status" -ne 0 ] || fail "the first run ended with status 0"
  [ -s "$row_dir/run1.err" ] || fail "the first run said nothing"
  lost=$(cut -d';' -f1 < "$row_dir/lost-merge")
  state=$(scontrol show job -o "$lost" 2>&1 | grep -o 'JobState=[A-Z_]*')
  note "the merge job that sbatch did not report, $lost: ${state:-gone}"
  figure "first run ended after $t1 s with status $status; its unreported merge job ${state:-gone} then"
  case $state in
    '' | JobState=CANCELLED) ;;
    *) fail "the first run left its merge job $lost: $state" ;;
  esac

  # The same command again at once.
  PATH=$row_dir/bin:$PATH timeout 180 "${cmd[@]}" > "$row_dir/run2.out" 2> "$row_dir/run2.err"
  status=$?
  t2=$(clock)
  note "second run: status $status: $(head -c 300 "$row_dir/run2.err")"
  same_as_single "$O" "$O/summary.csv" > "$row_dir/check"
  local at_end=$?
  figure "second run took $(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }') s, status $status," \
    "output $([ "$at_end" -eq 0 ] && echo whole || echo "not whole: $(cat "$row_dir/check")") at its end"
  [ "$status" -eq 0 ] || fail "the second run ended with status $status: $(cat "$row_dir/run2.err")"
  [ "$at_end" -eq 0 ] || fail "the second run's output at its end: $(cat "$row_dir/check")"
  [ ! -s "$row_dir/run2.err" ] || fail "the second run's standard error: $(cat "$row_dir/run2.err")"
  # Every job of either run ends; the output stays whole.
  local i
  for ((i = 0; i < 150; i++)); do
    [ -z "$(squeue -h -o %A 2> /dev/null)" ] && break
    sleep 0.2
  done
  t3=$(clock)
  if [ "$status" -eq 0 ]; then
    same_as_single "$O" "$O/summary.csv" > "$row_dir/check" || fail "the output later: $(cat "$row_dir/check")"
  fi
  [ -z "$(squeue -h -o %A 2> /dev/null)" ] || fail "jobs left: $(squeue -h)"
  note "queue empty at $t3 s"
  row_end
}

row_C3() {
  row_begin C3 || return 1
  local a=$row_dir/a b=$row_dir/b pid_a pid_b i merges status_a status_b t_kill t_restart t_a t_b
  mkdir -p "$a" "$b"
  spawn "$split" --slurm --wait -n 4 -w "$a/work" -o "$a/out" -d "$data" -g "$row_dir/gridmean" "$table" \
    > "$a/split.out" 2> "$a/split.err"
  pid_a=$!
  GRIDMEAN_SPLIT_SLURM_PATIENCE=30 spawn "$split" --slurm --wait -n 4 -w "$b/work" -o "$b/out" -d "$data" \
    -g "$row_dir/gridmean" "$table" > "$b/split.out" 2> "$b/split.err"
  pid_b=$!
  # Submitted: both merge jobs wait on their arrays.
  for ((i = 0; i < 150; i++)); do
    merges=$(squeue -h -t PD -o '%A %r' 2> /dev/null | awk '$2 == "Dependency" { printf "%s ", $1 }')
    [ "$(wc -w <<< "$merges")" -eq 2 ] && break
    sleep 0.2
  done
  note "merge jobs queued: $merges"
  # The controller goes once the first run's chunks are done (on a loaded
  # machine they take longer than the 2 s the merge job waits to start).
  for ((i = 0; i < 150; i++)); do
    [ "$(find "$a/work" -maxdepth 1 -name 'chunk-*.status' 2> /dev/null | wc -l)" -eq 4 ] && break
    sleep 0.2
  done
  cluster_kill_ctld
  t_kill=$(clock)
  note "slurmctld killed"
  for ((i = 0; i < 450; i++)); do
    kill -0 "$pid_b" 2> /dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid_b" 2> /dev/null; then
    t_b=''
  else
    wait "$pid_b"
    status_b=$?
    t_b=$(clock)
    note "the run with a patience of 30 s ended with status $status_b: $(head -c 300 "$b/split.err")"
  fi
  cluster_start_ctld
  t_restart=$(clock)
  note "slurmctld started again"
  local known='' m
  sleep 3
  for m in $merges; do
    scontrol show job "$m" > /dev/null 2>&1 && known+=" $m"
  done
  note "merge jobs the controller still knows:${known:- none}"
  figure "merge jobs kept by the controller:${known:- none} of $merges"
  if [ -z "$t_b" ]; then
    wait_pid "$pid_b" 120
    status_b=$?
    t_b=$(clock)
    note "the run with a patience of 30 s ended with status $status_b after the restart: $(head -c 300 "$b/split.err")"
    fail "with a patience of 30 s, the run still waited when the controller came back 90 s later"
  fi
  figure "patience 30 s: ended $(awk -v a="$t_kill" -v b="$t_b" 'BEGIN { print b - a }') s after the kill, status $status_b"
  [ "$status_b" -ne 0 ] || same_as_single "$b/out" "$b/out/summary.csv" > /dev/null ||
    fail "the run with a patience of 30 s ended with status 0 and an output that is not whole"

  wait_pid "$pid_a" 120
  status_a=$?
  t_a=$(clock)
  note "the run ended with status $status_a: $(head -c 400 "$a/split.err")"
  figure "default patience: ended $(awk -v a="$t_restart" -v b="$t_a" 'BEGIN { print b - a }') s after the restart" \
    "($(awk -v a="$t_kill" -v b="$t_a" 'BEGIN { print b - a }') s after the kill), status $status_a"
  if [ "$status_a" -eq 124 ]; then
    fail "the run still waited 120 s after the controller came back: $(cat "$a/split.err")"
  elif [ "$status_a" -eq 0 ]; then
    same_as_single "$a/out" "$a/out/summary.csv" > "$row_dir/check" ||
      fail "status 0, but the output $(cat "$row_dir/check")"
  else
    local err=$a/split.err
    grep -qiE 'gone|lost|no longer|unknown' "$err" || fail "the message does not say that the merge job is gone: $(cat "$err")"
    grep -qiE 'chunks.*(done|ended|finished|complete)' "$err" || fail "the message does not say the chunks are done: $(cat "$err")"
    grep -qF -- '--merge-only' "$err" && grep -qF -- "$a/work" "$err" ||
      fail "the message does not name --merge-only -w WORK: $(cat "$err")"
    "$split" --merge-only -w "$a/work" -o "$a/out" --summary "$a/out/summary.csv" > "$a/merge.out" 2> "$a/merge.err"
    status_a=$?
    [ "$status_a" -eq 0 ] || fail "--merge-only -w WORK: status $status_a: $(cat "$a/merge.err")"
    same_as_single "$a/out" "$a/out/summary.csv" > "$row_dir/check" ||
      fail "after --merge-only -w WORK, the output $(cat "$row_dir/check")"
  fi
  row_end
}

row_C4() {
  row_begin C4 || return 1
  touch "$row_dir/hold/hold-2-0"
  spawn "$split" --slurm --wait -n 4 -w "$W" -o "$O" -d "$data" -g "$row_dir/gridmean" "$table" \
    > "$row_dir/split.out" 2> "$row_dir/split.err"
  local pid=$! line node job array status t_kill t_end err=$row_dir/split.err
  line=$(wait_line '^2 ' 60) || { fail "chunk 2 did not start"; return 1; }
  read -r _ node job array _ <<< "$line"
  sleep 0.5
  cluster_kill_jobs "$node" KILL || fail "no job process on $node"
  t_kill=$(clock)
  note "chunk 2's job processes on $node killed (task ${array}_2, job $job)"
  wait_pid "$pid" 120
  status=$?
  t_end=$(clock)
  note "the split ended with status $status: $(head -c 400 "$err")"
  local state
  state=$(scontrol show job -o "$job" 2>&1 | grep -oE '(JobState|ExitCode)=[^ ]*' | tr '\n' ' ')
  figure "kill->split ended $(awk -v a="$t_kill" -v b="$t_end" 'BEGIN { print b - a }') s, status $status; Slurm: $state"
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "the run ended with status $status"
  grep -E '(^|[^0-9])chunk 2([^0-9]|$)' "$err" | grep -qE "(^|[^0-9])($array|$job)([^0-9]|$)" ||
    fail "no line names chunk 2 and its job ($array, task 2, job $job): $(cat "$err")"
  grep -qiE 'signal|sigkill|killed' "$err" || fail "the message does not name the signal: $(cat "$err")"
  grep -qE -- '--run-chunk 2([^0-9]|$)' "$err" && grep -qF -- '--merge-only' "$err" ||
    fail "the message does not say how to resume (--run-chunk 2, then --merge-only): $(cat "$err")"
  # The earlier chunk's output is kept, as in a local run: the output is
  # the start of the single run's, and more than a header.
  local f name kept=0
  if [ -s "$O/summary.csv" ] && [ "$(wc -l < "$O/summary.csv")" -gt 1 ] &&
    cmp -s "$O/summary.csv" <(head -c "$(wc -c < "$O/summary.csv")" "$tmp/single.out"); then
    kept=1
  fi
  for f in "$tmp"/single/*; do
    [ -L "$f" ] && continue
    name=${f##*/}
    [ -s "$O/$name" ] && cmp -s "$O/$name" <(head -c "$(wc -c < "$O/$name")" "$f") || kept=0
  done
  [ "$kept" -eq 1 ] || fail "chunk 1's output was not kept: $(find "$O" -type f -printf '%f %s;' 2>&1)"
  # The resume.
  "$split" --run-chunk 2 -w "$W" -g "$gridmean" > "$row_dir/resume.out" 2> "$row_dir/resume.err"
  status=$?
  [ "$status" -eq 0 ] || fail "--run-chunk 2 -w WORK: status $status: $(cat "$row_dir/resume.err")"
  "$split" --merge-only -w "$W" -o "$O" --summary "$O/summary.csv" > "$row_dir/merge.out" 2> "$row_dir/merge.err"
  status=$?
  [ "$status" -eq 0 ] || fail "--merge-only -w WORK: status $status: $(cat "$row_dir/merge.err")"
  same_as_single "$O" "$O/summary.csv" > "$row_dir/check" || fail "after the resume, the output $(cat "$row_dir/check")"
  row_end
}

row_C5() {
  CLUSTER_SLURMD_TIMEOUT=5 CLUSTER_MESSAGE_TIMEOUT=5 row_begin C5 || return 1
  touch "$row_dir/hold/hold-2-0"
  local cmd
  printf -v cmd '%q ' "$split" --slurm --wait -n 4 -w "$W" -o "$O" -d "$data" -g "$row_dir/gridmean" "$table"
  # On a terminal: script(1) gives the split one and keeps what it shows.
  spawn script -qfec "$cmd" "$row_dir/terminal" < /dev/null > /dev/null 2>&1
  local pid=$! first node second again status t_crash t_down t_again t_end shown
  first=$(wait_line '^2 ' 60) || { fail "chunk 2 did not start"; return 1; }
  node=$(awk '{ print $2 }' <<< "$first")
  sleep 0.5
  cluster_crash "$node"
  t_crash=$(clock)
  note "$node crashed while it ran chunk 2 ($first)"
  cluster_wait_state "$node" down 120 || fail "$node not DOWN"
  t_down=$(clock)
  second=$(release_until '^2 .* [1-9][0-9]*$' 200) || fail "chunk 2 was not requeued"
  t_again=$(clock)
  again=$(awk '{ print $2 }' <<< "$second")
  note "chunk 2 again on $again: $second"
  wait_pid "$pid" 180
  status=$?
  t_end=$(clock)
  shown=$(sed '1d; $d' "$row_dir/terminal" | tr '\r' '\n' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | grep -v '^ *$')
  note "the split ended with status $status; the terminal showed: $(head -c 400 <<< "$shown")"
  figure "crash->DOWN $(awk -v a="$t_crash" -v b="$t_down" 'BEGIN { print b - a }') s," \
    "crash->chunk 2 again $(awk -v a="$t_crash" -v b="$t_again" 'BEGIN { print b - a }') s," \
    "crash->split ended $(awk -v a="$t_crash" -v b="$t_end" 'BEGIN { print b - a }') s (status $status);" \
    "terminal lines: $(grep -c . <<< "$shown")"
  [ "$status" -eq 0 ] || fail "the run ended with status $status"
  same_as_single "$O" "$O/summary.csv" > "$row_dir/check" || fail "the output $(cat "$row_dir/check")"
  grep -i 'requeue' <<< "$shown" | grep -qw -- "$again" ||
    fail "the terminal never said that chunk 2 was requeued and runs on $again"
  row_end
}

# ------------------------------------------------------------------ main

for row in "${rows[@]}"; do
  case $row in
    C1) (row_C1 > "$tmp/$row.log" 2>&1) & ;;
    C2) (row_C2 > "$tmp/$row.log" 2>&1) & ;;
    C3) (row_C3 > "$tmp/$row.log" 2>&1) & ;;
    C4) (row_C4 > "$tmp/$row.log" 2>&1) & ;;
    C5) (row_C5 > "$tmp/$row.log" 2>&1) & ;;
    *) echo "no row $row (C1 to C5)" >&2; exit 2 ;;
  esac
  row_pids+=($!)
done
for pid in "${row_pids[@]}"; do wait "$pid"; done
row_pids=()

verdict=0
for row in "${rows[@]}"; do
  echo "==== $row"
  cat "$tmp/$row.log"
done
echo "==== figures"
for row in "${rows[@]}"; do
  cat "$tmp/$row/figures" 2> /dev/null
done
echo "==== verdicts"
for row in "${rows[@]}"; do
  if [ -s "$tmp/$row/verdict" ]; then
    cat "$tmp/$row/verdict"
  else
    echo "$row FAIL (the row did not finish)"
  fi
  grep -q PASS "$tmp/$row/verdict" 2> /dev/null || verdict=1
done
exit "$verdict"
