#!/usr/bin/env bash
# shellcheck disable=SC2015,SC2012,SC2013
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
#   SC2012: ls lists names this test made itself, plain ones
#   SC2013: the pid files hold one number a line
# gridmean-split under the faults a user's system can bring, each against a
# single run of gridmean on the same table (summary, standard error, exit
# status, every series file) where a single run can meet the same fault, and
# otherwise against what the user must get: a non-zero status with the
# system's reason, nothing lost, nothing left running.
#
#   split_faults_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
# Cases that need root (tmpfs mounts) are left out with a note elsewhere.
set -uo pipefail

gridmean=$1
sample=$2
split=$3

# shellcheck source=tests/split/script_setup.sh
. "$(dirname "$0")/script_setup.sh" split-faults

"$sample" --out "$tmp/data" --columns 2 --cells 0.1 --missing 0.1 --records 300 --outside 0.2 --seed 5 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$tmp/data
records=$data/records.csv
a_monthly=$(cd "$data" && ls PM_Jorv_* | head -n 1)

# A single run in DIR, a folder that links the monthly files of DATA.
single_run() {  # TABLE DIR [DATA]
  mkdir -p "$2"
  ln -s "${3:-$data}"/PM_Jorv_* "$2/"
  (cd "$2" && "$gridmean" < "$1" > ../single.out 2> ../single.err; echo $? > ../single.status)
}

# The split's outputs in C/split* against the single run's in C/single*.
compare() {  # C LABEL
  local c=$1 label=$2 f name found=0
  cmp -s "$c/single.out" "$c/split.out" || fail "$label: summary differs"
  cmp -s "$c/single.err" "$c/split.err" || fail "$label: standard error differs: $(head -c 600 "$c/split.err")"
  cmp -s "$c/single.status" "$c/split.status" ||
    fail "$label: exit status $(cat "$c/split.status"), single run $(cat "$c/single.status")"
  for f in "$c"/single/*; do
    [ -L "$f" ] || [ ! -f "$f" ] && continue
    name=${f##*/}
    case $name in PM_Jorv_*) continue ;; esac  # a monthly file the run created: no output
    found=$((found + 1))
    cmp -s "$f" "$c/split/$name" || fail "$label: series file $name differs"
  done
  for f in "$c"/split/*; do
    [ -f "$f" ] || continue
    name=${f##*/}
    [ -f "$c/single/$name" ] && [ ! -L "$c/single/$name" ] || fail "$label: $name in the output folder, not from a single run"
  done
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$label: left in TMPDIR: $(ls -A "$TMPDIR")"
  rm -rf "${TMPDIR:?}"/*
}

new_case() { c=$tmp/case-$((++cases)); mkdir -p "$c"; }
cases=0

# ------------------------------------------------------------------ cases like a single run

# Chunk counts beyond the record lines (up to 2^63 - 1 and past 2^64) and
# jobs without chunks: capped at the lines, done at once.
head -n 11 "$records" > "$tmp/ten.csv"
for opts in "-n 9223372036854775807" "-n 99999999999999999999999" "-j 1000000" "-n 1000000 -j 3"; do
  new_case
  single_run "$tmp/ten.csv" "$c/single"
  # shellcheck disable=SC2086
  (cd "$c" && timeout 20 "$split" -d "$data" -o split -g "$gridmean" $opts "$tmp/ten.csv" > split.out 2> split.err
   echo $? > split.status)
  compare "$c" "huge chunk count $opts"
done

# A folder named like a series file in the output folder: the single run's
# report, whichever chunk count.
for n in 1 2 3; do
  new_case
  mkdir -p "$c/single/pm25.csv" "$c/split/pm25.csv"
  single_run "$records" "$c/single"
  (cd "$c" && "$split" -d "$data" -o split -g "$gridmean" -n "$n" "$records" > split.out 2> split.err
   echo $? > split.status)
  compare "$c" "folder named like a series file, -n $n"
  grep -q "Is a directory" "$c/single.err" || fail "the single run did not fail on the folder: $(cat "$c/single.err")"
done

# A named pipe in a series file's place, nobody reading it: the single
# run's report ("No such device or address"), never a wait for a reader.
new_case
mkdir -p "$c/single" "$c/split"
mkfifo "$c/single/pm25.csv" "$c/split/pm25.csv"
single_run "$records" "$c/single"
(cd "$c" && timeout 60 "$split" -d "$data" -o split -g "$gridmean" -n 3 "$records" > split.out 2> split.err
 echo $? > split.status)
rm -f "$c/single/pm25.csv" "$c/split/pm25.csv"
compare "$c" "named pipe named like a series file"
grep -q "No such device or address" "$c/single.err" || fail "the single run did not fail on the pipe: $(cat "$c/single.err")"

# A named pipe among the monthly files: read once, the same result.
new_case
mkdir "$c/data"
ln -s "$data"/PM_Jorv_* "$c/data/"
rm "$c/data/$a_monthly"
mkfifo "$c/data/$a_monthly"
cat "$data/$a_monthly" > "$c/data/$a_monthly" &
writer=$!
single_run "$records" "$c/single"
(cd "$c" && timeout 60 "$split" -d data -o split -g "$gridmean" -n 3 "$records" > split.out 2> split.err
 echo $? > split.status)
kill "$writer" 2> /dev/null
wait "$writer" 2> /dev/null
compare "$c" "a named pipe among the monthly files"

# A missing monthly file: the empty file gridmean makes for it stays out of
# the output folder.
new_case
mkdir "$c/data"
ln -s "$data"/PM_Jorv_* "$c/data/"
rm "$c/data/$a_monthly"
single_run "$records" "$c/single" "$c/data"
(cd "$c" && "$split" -d data -o split -g "$gridmean" -n 2 "$records" > split.out 2> split.err
 echo $? > split.status)
compare "$c" "a missing monthly file"
[ "$(cat "$c/split.status")" = 2 ] || fail "a missing monthly file: status $(cat "$c/split.status")"

# The table replaced (renamed over) while the split runs: chunk 1's gridmean
# replaces it before it starts; every chunk still reads the table opened.
new_case
cp "$records" "$c/table.csv"
single_run "$c/table.csv" "$c/single"
awk -F, 'BEGIN { OFS = "," } NR > 1 { $1 = $1 + 100000 } { print }' "$records" > "$c/other.csv"
cat > "$c/replacing gridmean" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-0001) mv -f "$c/other.csv" "$c/table.csv" ;; esac
exec "$gridmean"
GRIDMEAN
chmod +x "$c/replacing gridmean"
(cd "$c" && "$split" -d "$data" -o split -g "$c/replacing gridmean" -n 3 -j 1 table.csv > split.out 2> split.err
 echo $? > split.status)
compare "$c" "the table replaced while the split runs"
cmp -s "$c/table.csv" "$records" && fail "the table was not replaced"

# ------------------------------------------------------------------ refusals

# Each: the options, what must be said, a file that must stay as it was.
refuse() {  # LABEL WANT_TEXT KEPT_FILE OPTION...
  local label=$1 want=$2 kept=$3 before='' status
  shift 3
  [ -z "$kept" ] || before=$(cksum < "$kept")
  (cd "$tmp" && timeout 60 "$split" -g "$gridmean" "$@" > "$tmp/refused.out" 2> "$tmp/refused.err")
  status=$?
  [ "$status" = 2 ] || fail "$label: exit status $status, not 2"
  grep -q -- "$want" "$tmp/refused.err" || fail "$label: no '$want' in: $(cat "$tmp/refused.err")"
  [ -z "$kept" ] || [ "$(cksum < "$kept")" = "$before" ] || fail "$label: $kept was changed"
  [ -z "$(ls -A "$tmp/temp")" ] || fail "$label: left in TMPDIR: $(ls -A "$tmp/temp")"
  rm -rf "${tmp:?}"/temp/* "$tmp/w" "$tmp/o"
}
"$split" --split-only -n 2 -w "$tmp/done" -d "$data" "$records" > /dev/null || fail "--split-only failed"
for k in 1 2; do "$split" --run-chunk "$k" -w "$tmp/done" -g "$gridmean" || fail "--run-chunk $k failed"; done
cp -a "$tmp/done" "$tmp/done2"
refuse "--merge-only --summary onto a monthly file" "it is the monthly file" "$data/$a_monthly" \
  --merge-only -w "$tmp/done" -o "$tmp/o" --summary "$data/$a_monthly"
refuse "--merge-only --summary onto the record table" "it is the record table" "$tmp/done2/table" \
  --merge-only -w "$tmp/done2" -o "$tmp/o" --summary "$tmp/done2/table"
refuse "--slurm --summary onto a monthly file" "it is the monthly file" "$data/$a_monthly" \
  --slurm -w "$tmp/w" -d "$data" -o "$tmp/o" --summary "$data/$a_monthly" "$records"
refuse "--slurm --summary onto the record table" "it is the record table" "$records" \
  --slurm -w "$tmp/w" -d "$data" -o "$tmp/o" --summary "$records" "$records"
: > "$tmp/a file"
refuse "-o a file" "cannot make the output folder" "" -d "$data" -o "$tmp/a file" "$records"
refuse "-w a file" "cannot make the work folder" "" -d "$data" -o "$tmp/o" -w "$tmp/a file" "$records"
TMPDIR=/nonexistent refuse "TMPDIR that does not exist" "cannot make a work folder in /nonexistent" "" \
  -d "$data" -o "$tmp/o" "$records"

# ------------------------------------------------------------------ two runs, one output folder

# A gridmean that waits first: the first run holds the output folder while
# the second is tried.
cat > "$tmp/slow gridmean" <<GRIDMEAN
#!/usr/bin/env bash
echo "\$\$" >> "\${FAKE_GRIDMEAN_PIDS:-/dev/null}"
sleep "\${FAKE_GRIDMEAN_WAIT:-3}"
exec "$gridmean"
GRIDMEAN
chmod +x "$tmp/slow gridmean"
new_case
single_run "$records" "$c/single"
(cd "$c" && "$split" -d "$data" -o split -g "$tmp/slow gridmean" -n 2 "$records" > split.out 2> split.err
 echo $? > split.status) &
first=$!
sleep 1
(cd "$c" && "$split" -d "$data" -o split -g "$gridmean" -n 2 "$records" > second.out 2> second.err
 echo $? > second.status)
[ "$(cat "$c/second.status")" = 2 ] || fail "two runs: the second ended with $(cat "$c/second.status")"
grep -q "in use by another run" "$c/second.err" || fail "two runs: the second said $(cat "$c/second.err")"
[ ! -s "$c/second.out" ] || fail "two runs: the second wrote a summary"
wait "$first"
compare "$c" "two runs into one output folder (the first)"

# A second run whose summary (--summary, or standard output) would land in
# the first run's output folder, on one of its series files: refused, and
# the first run's outputs are its own.
new_case
single_run "$records" "$c/single"
(cd "$c" && "$split" -d "$data" -o split -g "$tmp/slow gridmean" -n 2 "$records" > split.out 2> split.err
 echo $? > split.status) &
first=$!
sleep 1
(cd "$c" && "$split" -d "$data" -o other -n 2 --summary split/pm25.csv "$records" > second.out 2> second.err
 echo $? > second.status)
[ "$(cat "$c/second.status")" = 2 ] && grep -q "summary table split/pm25.csv lies in the output folder of another run" "$c/second.err" ||
  fail "a summary into another run's folder: status $(cat "$c/second.status"): $(cat "$c/second.err")"
(cd "$c" && "$split" -d "$data" -o other -n 2 "$records" > split/no2.csv 2> second.err; echo $? > second.status)
[ "$(cat "$c/second.status")" = 2 ] && grep -q "on standard output (.*/split/no2.csv) lies in the output folder of another run" "$c/second.err" ||
  fail "standard output into another run's folder: status $(cat "$c/second.status"): $(cat "$c/second.err")"
wait "$first"
rm -rf "$c/other"
compare "$c" "a summary into another run's output folder (the first run)"

# The same for the step-by-step path: a merge while a chunk still runs.
(FAKE_GRIDMEAN_WAIT=4 "$split" --run-chunk 1 -w "$tmp/done2" -g "$tmp/slow gridmean") &
first=$!
sleep 1
"$split" --merge-only -w "$tmp/done2" -o "$tmp/o2" > "$tmp/merge.out" 2> "$tmp/merge.err"
status=$?
wait "$first"
[ "$status" = 2 ] && grep -q "in use by another run" "$tmp/merge.err" ||
  fail "a merge while a chunk runs: status $status, $(cat "$tmp/merge.err")"

# ------------------------------------------------------------------ stops and kills

# A chunk killed by a signal: a plain message naming it, status 2, and the
# chunks before it kept.
cat > "$tmp/killed gridmean" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-0002) kill -KILL \$\$ ;; esac
exec "$gridmean"
GRIDMEAN
chmod +x "$tmp/killed gridmean"
new_case
(cd "$c" && "$split" -d "$data" -o split -g "$tmp/killed gridmean" -n 3 -j 1 "$records" > split.out 2> split.err
 echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] || fail "a chunk killed: status $(cat "$c/split.status")"
[ "$(cat "$c/split.err")" = "gridmean-split: gridmean of chunk 2 was ended by Killed" ] ||
  fail "a chunk killed: standard error $(cat "$c/split.err")"
rm -rf "${TMPDIR:?}"/*

# The split killed with SIGKILL: its chunks die with it; the next run on a
# terminal names the work folder left behind.
cat > "$tmp/sleeping gridmean" <<'GRIDMEAN'
#!/usr/bin/env bash
echo "$$" >> "$FAKE_GRIDMEAN_PIDS"
exec sleep 60
GRIDMEAN
chmod +x "$tmp/sleeping gridmean"
# Whether a process runs (a zombie that waits to be reaped does not).
running() { case $(ps -o stat= -p "$1" 2> /dev/null) in '' | Z*) return 1 ;; esac; }
new_case
export FAKE_GRIDMEAN_PIDS=$c/pids
: > "$FAKE_GRIDMEAN_PIDS"
(cd "$c" && exec "$split" -d "$data" -o split -g "$tmp/sleeping gridmean" -n 2 -j 2 "$records" > split.out 2> split.err) &
pid=$!
for ((i = 0; i < 100; i++)); do
  [ "$(wc -l < "$FAKE_GRIDMEAN_PIDS")" -ge 2 ] && break
  sleep 0.1
done
kill -KILL "$pid"
wait "$pid" 2> /dev/null
sleep 1
alive=''
for p in $(cat "$FAKE_GRIDMEAN_PIDS"); do
  if running "$p"; then alive+=" $p"; kill -KILL "$p"; fi
done
[ -z "$alive" ] || fail "the split killed: its chunks still run:$alive"
unset FAKE_GRIDMEAN_PIDS
left=$(ls -d "$TMPDIR"/gridmean-split.* 2> /dev/null)
[ -n "$left" ] || fail "the split killed: no work folder left to name"
if command -v script > /dev/null; then
  (cd "$c" && script -qec "$(printf '%q ' "$split" -d "$data" -o split2 -g "$gridmean" -n 2 "$records") > /dev/null" \
     /dev/null > terminal.txt 2>&1)
  grep -q "note: $left is the work folder of a run that was killed" "$c/terminal.txt" ||
    fail "the next run on a terminal did not name $left: $(cat "$c/terminal.txt")"
  # The progress line on a terminal, and nothing of it in the outputs.
  new_case
  single_run "$records" "$c/single"
  (cd "$c" && FAKE_GRIDMEAN_WAIT=2 script -qec \
     "$(printf '%q ' "$split" -d "$data" -o split -g "$tmp/slow gridmean" -n 2 "$records") > split.out" \
     /dev/null > terminal.txt 2>&1)
  grep -q "gridmean-split: 0 of 2 chunks done, .* records/s" "$c/terminal.txt" ||
    fail "no progress line on a terminal: $(cat -v "$c/terminal.txt")"
  cmp -s "$c/single.out" "$c/split.out" || fail "progress on a terminal: the summary differs"
  rm -rf "${TMPDIR:?}"/*
else
  echo "note: script (bsdutils) is not installed; the note and the progress line on a terminal are not tested"
fi
rm -rf "${TMPDIR:?}"/*

# The split killed with SIGKILL while its chunks run under a -g program that
# does not exec gridmean (the shape of a site's module-loading wrapper),
# here one that keeps gridmean's input open a while after the table ended
# and leaves a stray of its own behind, out of the chunk's process group
# and folder: at once no process of the chunks is left, and the next run
# into the folder refuses while the stray (which holds what the chunk was
# given) lives; once it has gone, the next run gives the single run's
# outputs.
"$sample" --out "$tmp/wide" --columns 6 --records 20000 --seed 7 > /dev/null
wide=$tmp/wide/records.csv
new_case
single_run "$wide" "$c/single" "$tmp/wide"
cat > "$tmp/wrapping gridmean" <<GRIDMEAN
#!/bin/sh
(cd / && exec setsid sleep 3 < /dev/null > /dev/null 2>&1) &
{ cat; sleep 3; } | "$gridmean"
exit \$?
GRIDMEAN
chmod +x "$tmp/wrapping gridmean"
# The processes whose working folder lies in FOLDER.
processes_in() {  # FOLDER
  local p left=''
  for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd" 2> /dev/null) in "$1"/*) left+=" ${p#/proc/}" ;; esac
  done
  echo "$left"
}
(cd "$c" && exec "$split" -d "$tmp/wide" -o split -g "$tmp/wrapping gridmean" -n 4 -j 4 "$wide" > killed.out 2> killed.err) &
pid=$!
for ((i = 0; i < 100; i++)); do
  [ "$(processes_in "$TMPDIR" | wc -w)" -ge 12 ] && break
  sleep 0.05
done
kill -KILL "$pid"
wait "$pid" 2> /dev/null
killed_work=$(ls -d "$TMPDIR"/gridmean-split.*)
for ((i = 0; i < 10; i++)); do
  left=$(processes_in "$killed_work")
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || fail "killed under a wrapper: processes of the killed chunks still run:$left"
for p in $left; do kill -KILL "$p"; done
(cd "$c" && "$split" -d "$tmp/wide" -o split -n 4 -j 4 "$wide" > split.out 2> split.err; echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] && grep -q "output folder split is in use by another run" "$c/split.err" ||
  fail "killed under a wrapper: the next run was not refused: status $(cat "$c/split.status"): $(cat "$c/split.err")"
rm -rf "$killed_work"
sleep 3
(cd "$c" && "$split" -d "$tmp/wide" -o split -n 4 -j 4 "$wide" > split.out 2> split.err; echo $? > split.status)
rm -f "$c/split/.gridmean-split.lock" "$c/killed.out" "$c/killed.err"
compare "$c" "killed under a wrapper, then run again"

# ------------------------------------------------------------------ full disks and read-only folders (root)

if [ "$(id -u)" = 0 ] && mkdir "$tmp/small" && mount -t tmpfs -o size=1m tmpfs "$tmp/small" 2> /dev/null; then
  mounts+=("$tmp/small")
  "$sample" --out "$tmp/big" --columns 1 --cells 0.1 --records 200000 --seed 6 > /dev/null
  # A work folder too small for the chunks' output (their summaries: the
  # series files are written in place in the output folder).
  "$sample" --out "$tmp/located" --columns 1 --cells 1 --records 100000 --seed 6 > /dev/null
  new_case
  (cd "$c" && TMPDIR=$tmp/small "$split" -d "$tmp/located" -o split -g "$gridmean" -n 2 "$tmp/located/records.csv" \
     > split.out 2> split.err; echo $? > split.status)
  [ "$(cat "$c/split.status")" != 0 ] || fail "a full work folder: exit status 0"
  grep -q "No space left on device" "$c/split.err" || fail "a full work folder: no reason: $(cat "$c/split.err")"
  [ -z "$(ls -A "$tmp/small")" ] || fail "a full work folder: left $(ls -A "$tmp/small")"
  # An output folder too small for the merge.
  new_case
  (cd "$c" && "$split" -d "$tmp/big" -o "$tmp/small" -g "$gridmean" -n 2 "$tmp/big/records.csv" \
     > split.out 2> split.err; echo $? > split.status)
  [ "$(cat "$c/split.status")" != 0 ] || fail "a full output folder: exit status 0"
  grep -q "No space left on device" "$c/split.err" || fail "a full output folder: no reason: $(cat "$c/split.err")"
  rm -rf "${TMPDIR:?}"/* "${tmp:?}"/small/*
  # A full summary (standard output on the small file system, nearly full).
  head -c 900000 /dev/zero > "$tmp/small/filler"
  new_case
  (cd "$c" && "$split" -d "$tmp/big" -o split -g "$gridmean" -n 2 "$tmp/big/records.csv" \
     > "$tmp/small/summary.csv" 2> split.err; echo $? > split.status)
  [ "$(cat "$c/split.status")" != 0 ] || fail "a full summary: exit status 0"
  grep -q "No space left on device" "$c/split.err" || fail "a full summary: no reason: $(cat "$c/split.err")"
  rm -rf "${TMPDIR:?}"/* "${tmp:?}"/small/*
  # A read-only output folder: refused before any chunk runs.
  mkdir "$tmp/ro"
  if mount -t tmpfs -o ro,size=1m tmpfs "$tmp/ro"; then
    mounts+=("$tmp/ro")
    refuse "a read-only output folder" "Read-only file system" "" -d "$data" -o "$tmp/ro" "$records"
  fi
else
  echo "note: not root, or no tmpfs mount here: the full-disk and read-only cases are not run"
fi

# ------------------------------------------------------------------ write failures of the merge

# The merge's own writes failing, with any user: the summary on /dev/full,
# and a file size limit (ulimit -f) that every chunk's files fit in but the
# merged series file passes, while the merge appends a later chunk's rows.
# Each must end with a status other than 0 and the system's reason.
new_case
single_run "$records" "$c/single"
largest=$(for f in "$c"/single/*; do [ -L "$f" ] || stat -c %s "$f"; done | sort -n | tail -n 1)
while IFS='|' read -r label reason limit summary; do
  new_case
  (cd "$c" && ulimit -f "$limit" && "$split" -d "$data" -o split -g "$gridmean" -n 2 -j 2 "$records" \
     > "${summary:-split.out}" 2> split.err; echo $? > split.status)
  [ "$(cat "$c/split.status")" != 0 ] || fail "$label: exit status 0"
  grep -q "gridmean-split: cannot write .*: $reason" "$c/split.err" ||
    fail "$label: no reason: $(cat "$c/split.err")"
  rm -rf "${TMPDIR:?}"/*
done <<CASES
summary on /dev/full|No space left on device|unlimited|/dev/full
series file past the file size limit|File too large|$((largest * 3 / 4 / 1024))|
CASES

# A file size limit that the merged series files pass while the chunks write
# them in place: status 2 as for the single run, and what gridmean-split(1)
# says is left: each series file the single run's up to whole record lines,
# the summary the single run's up to a line end, with a row for every
# record in the series files (and every row of the failed chunk).
new_case
"$sample" --out "$c/data" --columns 2 --records 20000 --seed 5 > /dev/null
single_run "$c/data/records.csv" "$c/single" "$c/data"
(cd "$c" && mkdir uf && ulimit -f 3000 && "$split" -d data -o uf -n 4 -j 4 data/records.csv > uf/summary.csv 2> split.err
 echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] || fail "ulimit -f in place: status $(cat "$c/split.status"): $(cat "$c/split.err")"
records_in_series=''
for f in "$c"/uf/*.csv; do
  name=${f##*/}
  [ "$name" = summary.csv ] && continue
  size=$(stat -c %s "$f")
  cmp -s -n "$size" "$c/single/$name" "$f" || fail "ulimit -f in place: $name is not a prefix of the single run's"
  [ "$size" -lt "$(stat -c %s "$c/single/$name")" ] || fail "ulimit -f in place: $name is whole"
  [ "$(tail -c 6 "$f" | od -An -c | tr -d ' ')" = '\r\n\r\n' ] || [ "$size" = "$(head -n 1 "$f" | wc -c)" ] ||
    fail "ulimit -f in place: $name does not end after a whole record"
  records_in_series=$(( $(wc -l < "$f") / 2 ))
done
size=$(stat -c %s "$c/uf/summary.csv")
cmp -s -n "$size" "$c/single.out" "$c/uf/summary.csv" || fail "ulimit -f in place: the summary is not a prefix of the single run's"
[ "$(tail -c 1 "$c/uf/summary.csv" | od -An -c | tr -d ' ')" = '\n' ] || fail "ulimit -f in place: the summary ends inside a line"
rows=$(grep -c '^ *[0-9]' "$c/uf/summary.csv")
[ "$rows" -ge "${records_in_series:-0}" ] ||
  fail "ulimit -f in place: $rows summary rows for $records_in_series records in the series files"
rm -rf "${TMPDIR:?}"/*

# ------------------------------------------------------------------ an address space limit

# ulimit -v in steps of 1 MiB, from the least under which the program can
# start at all up to one under which the run succeeds: every run ends with
# the single run's outputs (status 0) or a memory error (status 1, the
# split's or a chunk's report), never by a signal; what a run cut short by
# memory leaves in TMPDIR is named by the next run. A build whose runtime
# needs more address space than that (a sanitizer's) is left out.
if (ulimit -v 400000 && "$split" --version > /dev/null 2>&1); then
  new_case
  single_run "$records" "$c/single"
  limit=1000
  until (ulimit -v "$limit" && "$split" --version > /dev/null 2>&1); do limit=$((limit + 1000)); done
  for ((step = 0; step < 200; step++, limit += 1000)); do
    rm -rf "$c/split" "${TMPDIR:?}"/*
    (cd "$c" && ulimit -v "$limit" && "$split" -d "$data" -o split -g "$gridmean" -n 2 -j 2 "$records" \
       > split.out 2> split.err; echo $? > split.status)
    status=$(cat "$c/split.status")
    case $status in
      0) compare "$c" "ulimit -v $limit"
         break ;;
      1) grep -q -e "out of memory: Cannot allocate memory" -e "Operating system error: Cannot allocate memory" \
           "$c/split.err" || fail "ulimit -v $limit: status 1 without a memory report: $(head -c 300 "$c/split.err")" ;;
      *) fail "ulimit -v $limit: status $status: $(head -c 300 "$c/split.err")" ;;
    esac
  done
  [ "$status" = 0 ] || fail "ulimit -v: no limit up to $limit KiB let the run succeed"
  rm -rf "${TMPDIR:?}"/*
else
  echo "note: the split cannot start under ulimit -v 400000 (a sanitizer build?): the address space case is not run"
fi

# ------------------------------------------------------------------ Slurm that does not answer

# Stand-ins for sbatch, squeue, sacct and scancel: sbatch runs the array's
# tasks and then the merge job in the background (unless told to hold them,
# or to refuse once); squeue fails a set number of times, as a controller
# that cannot be reached; sacct always fails; scancel notes what it cancels.
fake=$tmp/fake-slurm
mkdir -p "$fake/bin"
cat > "$fake/bin/sbatch" <<'FAKE'
#!/usr/bin/env bash
echo "sbatch $*" >> "$FAKE_SLURM/calls"
if [ -f "$FAKE_SLURM/refuse" ]; then
  rm -f "$FAKE_SLURM/refuse"
  echo "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2
  exit 1
fi
id=$(cat "$FAKE_SLURM/next" 2> /dev/null || echo 100)
echo $((id + 1)) > "$FAKE_SLURM/next"
script=${*: -1}
array=''
chdir=.
for a in "$@"; do
  case $a in
    --array=*) array=${a#--array=1-}; array=${array%%%*} ;;
    --chdir=*) chdir=${a#--chdir=} ;;
  esac
done
if [ ! -f "$FAKE_SLURM/hold" ]; then
  if [ -n "$array" ]; then
    (for ((k = 1; k <= array; k++)); do
       [ -f "$FAKE_SLURM/skip-$k" ] || SLURM_ARRAY_TASK_ID=$k sh "$script"
     done
     touch "$FAKE_SLURM/ran-$id") \
      > /dev/null 2>&1 &
  else
    # An intruder: a merge job of another run that wrote its failed status
    # into this work folder before this run's merge job ends.
    # It also writes its error text while this run's merge job runs.
    if [ -f "$FAKE_SLURM/intruder" ]; then
      echo 2 > "$chdir/merge.status"
      echo 2 > "$chdir/merge.status.999"
      (for ((i = 0; i < 300; i++)); do
         echo "gridmean-split: the error of another run" > "$chdir/merge.err"
         sleep 0.01
       done) > /dev/null 2>&1 &
    fi
    (while [ ! -f "$FAKE_SLURM/ran-$((id - 1))" ]; do sleep 0.1; done; SLURM_JOB_ID=$id sh "$script") > /dev/null 2>&1 &
  fi
fi
echo "$id"
FAKE
cat > "$fake/bin/squeue" <<'FAKE'
#!/usr/bin/env bash
left=$(cat "$FAKE_SLURM/squeue-fails" 2> /dev/null || echo 0)
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) > "$FAKE_SLURM/squeue-fails"
  echo "squeue: error: Unable to contact slurm controller (connect failure)" >&2
  exit 1
fi
FAKE
cat > "$fake/bin/sacct" <<'FAKE'
#!/usr/bin/env bash
echo "sacct: error: Problem talking to the database: Connection refused" >&2
exit 1
FAKE
cat > "$fake/bin/scancel" <<'FAKE'
#!/usr/bin/env bash
echo "scancel $*" >> "$FAKE_SLURM/calls"
FAKE
chmod +x "$fake/bin"/*
slurm_case() {  # LABEL SQUEUE_FAILS HOLD REFUSE_FIRST [INTRUDER [SKIPPED_TASK]]
  export FAKE_SLURM=$fake/state-$((++cases))
  mkdir -p "$FAKE_SLURM"
  [ -z "${6:-}" ] || : > "$FAKE_SLURM/skip-$6"
  echo "$2" > "$FAKE_SLURM/squeue-fails"
  [ "${5:-0}" = 0 ] || : > "$FAKE_SLURM/intruder"
  [ "$3" = 0 ] || : > "$FAKE_SLURM/hold"
  [ "$4" = 0 ] || : > "$FAKE_SLURM/refuse"
  c=$tmp/case-$cases
  mkdir -p "$c"
  single_run "$records" "$c/single"
  (cd "$c" && PATH=$fake/bin:$PATH GRIDMEAN_SPLIT_SLURM_PATIENCE=${PATIENCE:-60} timeout 120 \
     "$split" --slurm --wait -n 3 -w work -o split -d "$data" -g "$gridmean" "$records" > split.stdout 2> split.err
   echo $? > split.status
   cp split/summary.csv split.out 2> /dev/null
   rm -f split/summary.csv)
}
slurm_case "squeue fails three times" 3 0 0
compare "$c" "Slurm: squeue fails three times, then answers"
slurm_case "another run's merge status in the work folder" 0 0 0 1
compare "$c" "Slurm: a status another merge job wrote is not this run's"
PATIENCE=3 slurm_case "squeue never answers" 1000 1 0
[ "$(cat "$c/split.status")" = 2 ] || fail "Slurm never answers: status $(cat "$c/split.status")"
grep -q "Unable to contact slurm controller" "$c/split.err" && grep -q "are cancelled" "$c/split.err" ||
  fail "Slurm never answers: $(cat "$c/split.err")"
grep -q "^scancel 100 101" "$FAKE_SLURM/calls" || fail "Slurm never answers: not cancelled: $(cat "$FAKE_SLURM/calls")"
rm -rf "${TMPDIR:?}"/*
slurm_case "a refused submission" 0 0 1
[ "$(cat "$c/split.status")" = 2 ] && grep -q "sbatch refused the chunk array" "$c/split.err" ||
  fail "a refused submission: status $(cat "$c/split.status"), $(cat "$c/split.err")"
# The same command again, now accepted.
(cd "$c" && PATH=$fake/bin:$PATH timeout 120 \
   "$split" --slurm --wait -n 3 -w work -o split -d "$data" -g "$gridmean" "$records" > split.stdout 2> split.err
 echo $? > split.status
 mv split/summary.csv split.out)
compare "$c" "Slurm: the same command after a refused submission"
# A chunk's job that never ran (killed before it started): the same command
# again names the steps that finish the run, as the first one's end did.
slurm_case "a chunk's job lost" 0 0 0 0 2
[ "$(cat "$c/split.status")" = 2 ] || fail "a chunk's job lost: status $(cat "$c/split.status")"
(cd "$c" && PATH=$fake/bin:$PATH timeout 120 \
   "$split" --slurm --wait -n 3 -w work -o split -d "$data" -g "$gridmean" "$records" > split.stdout 2> split.err
 echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] && grep -q "holds a run that has not ended: chunk 2 has no result; to resume: gridmean-split --run-chunk 2 -w .*, then gridmean-split --merge-only -w " "$c/split.err" ||
  fail "the same --slurm command after a lost chunk: status $(cat "$c/split.status"): $(cat "$c/split.err")"
unset FAKE_SLURM

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every fault case held"
