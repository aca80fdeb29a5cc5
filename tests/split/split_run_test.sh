#!/usr/bin/env bash
# shellcheck disable=SC2015,SC2012,SC2013
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
#   SC2012: ls lists names this test made itself, plain ones
#   SC2013: the pid files hold one number a line
# gridmean-split against a single run of gridmean: the same summary,
# series files, standard error and exit status, byte for byte, for clean
# tables, tables that stop or fail part way, and the step-by-step use of a
# job array. Every path (data, table, output, work and temporary folders)
# holds a blank and shell text, for every runner. An interrupt stops the
# chunks before the work folder goes, and the script ends with the signal.
#
#   split_run_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

gridmean=$1
sample=$2
split=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/split run \$(touch pwned) test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The script's temporary work folders land here.
export TMPDIR="$tmp/temp \$(touch pwned) dir"
mkdir "$TMPDIR"
# The memory folders of merged runs land here (not in /dev/shm).
export GRIDMEAN_SPLIT_MEMORY_DIR="$tmp/memory \$(touch pwned) dir"
mkdir "$GRIDMEAN_SPLIT_MEMORY_DIR"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Small monthly files: a tenth of the cells, two value columns.
"$sample" --out "$tmp/data" --columns 2 --cells 0.1 --missing 0.1 --records 300 \
  --grid-records 120 --outside 0.2 --seed 11 > /dev/null || { echo "gridmean-sample failed"; exit 1; }
data=$tmp/data

# A single run of gridmean in a folder that links the monthly files.
single_run() {  # TABLE DIR
  mkdir -p "$2"
  ln -s "$data"/PM_Jorv_* "$2/"
  (cd "$2" && "$gridmean" < "$1" > ../single.out 2> ../single.err; echo $? > ../single.status)
}

# Compares the split run's outputs in CASE_DIR/split* with the single run's.
compare() {  # CASE_DIR LABEL
  local c=$1 label=$2 f name found=0
  cmp -s "$c/single.out" "$c/split.out" || fail "$label: summary differs"
  cmp -s "$c/single.err" "$c/split.err" || fail "$label: standard error differs: $(cat "$c/split.err")"
  cmp -s "$c/single.status" "$c/split.status" ||
    fail "$label: exit status $(cat "$c/split.status"), single run $(cat "$c/single.status")"
  for f in "$c"/single/*; do
    [ -L "$f" ] && continue
    name=${f##*/}
    found=$((found + 1))
    cmp -s "$f" "$c/split/$name" || fail "$label: series file $name differs"
  done
  [ "$found" -gt 0 ] || fail "$label: the single run wrote no series file"
  [ "$(ls "$c/split" | wc -l)" -eq "$found" ] || fail "$label: other files in the output folder: $(ls "$c/split")"
  [ -z "$(ls -A "$GRIDMEAN_SPLIT_MEMORY_DIR")" ] || fail "$label: left in the memory folder: $(ls -A "$GRIDMEAN_SPLIT_MEMORY_DIR")"
}

# One case: the table (stdin:TABLE to give it on standard input), then the
# script's options.
check() {  # LABEL TABLE OPTION...
  local label=$1 table=${2#stdin:} from_stdin=0 c
  [ "$table" = "$2" ] || from_stdin=1
  shift 2
  c=$tmp/case-$((++cases))
  mkdir -p "$c"
  single_run "$table" "$c/single"
  if [ "$from_stdin" -eq 1 ]; then
    (cd "$c" && "$split" -d "$data" -o split -g "$gridmean" "$@" < "$table" > split.out 2> split.err
     echo $? > split.status)
  else
    (cd "$c" && "$split" -d "$data" -o split -g "$gridmean" "$@" "$table" > split.out 2> split.err
     echo $? > split.status)
  fi
  compare "$c" "$label"
  case $label in
    *normal*) [ "$(cat "$c/single.status")" = 0 ] && [ ! -s "$c/single.err" ] ||
                fail "$label: the single run did not end normally: $(cat "$c/single.err")" ;;
  esac
}
cases=0

records=$data/records.csv
grid=$data/records_grid.csv

# Clean tables: several chunk counts and runners, both location paths.
check "normal, 5 chunks, xargs" "$records" -n 5 -j 2 -r xargs
check "normal, 3 chunks, loop" "$records" -n 3 -r loop
check "normal, grid path, 4 chunks" "$grid" -n 4 -j 2
if parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  have_parallel=1
  check "normal, GNU parallel" "$records" -n 4 -j 2 -r parallel
  check "normal, GNU parallel, work folder given" "$records" -n 3 -j 2 -r parallel -w "work \$(touch pwned) {} {#}"
else
  have_parallel=0
  echo "note: GNU parallel is not installed; its runner is not tested"
fi
check "normal, xargs, work folder given" "$records" -n 3 -j 2 -r xargs -w "work \$(touch pwned) {}"
check "normal, loop, work folder given" "$records" -n 2 -r loop -w "work \$(touch pwned)"

# CR LF line ends and a last line without one, from standard input.
sed 's/$/\r/' "$records" | head -c -2 > "$tmp/crlf.csv"
check "normal, CR LF, no last line end, standard input" "stdin:$tmp/crlf.csv" -n 4 -j 2

# More chunks than records; a header alone; nothing at all.
head -n 4 "$records" > "$tmp/three.csv"
check "normal, more chunks than records" "$tmp/three.csv" -n 50 -j 2
head -n 1 "$records" > "$tmp/header.csv"
check "normal, header only" "$tmp/header.csv" -n 4
: > "$tmp/empty.csv"
check "empty table" "$tmp/empty.csv" -n 4

# A stop part way: a line with one field too many in the third quarter, and a
# blank line; the chunks after it are left out.
awk 'NR == 230 { print $0 ",extra" } { print }' "$records" > "$tmp/corrupt.csv"
check "stop at a corrupt line" "$tmp/corrupt.csv" -n 4 -j 2
awk 'NR == 120 { print "" } { print }' "$records" > "$tmp/blank.csv"
check "stop at a blank line" "$tmp/blank.csv" -n 6 -j 2
# A run-time error part way: a latitude that is no number.
awk -F, 'BEGIN { OFS = "," } NR == 150 { $2 = "north" } { print }' "$records" > "$tmp/unreadable.csv"
check "read failure" "$tmp/unreadable.csv" -n 4 -j 2
# A bad record header: every chunk stops in the same way.
sed '1s/latitude/lat/' "$records" > "$tmp/noloc.csv"
check "bad header" "$tmp/noloc.csv" -n 3

# Where the chunks write: chunks 2 and on of a merged run in the memory
# folder, unless it is turned off; chunk 1 in the work folder.
# A gridmean that notes a chunk's folder shows it; the results stay the same.
cat > "$tmp/noting gridmean" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-*) pwd >> "\$NOTE_FOLDERS" ;; esac
exec $(printf %q "$gridmean")
GRIDMEAN
chmod +x "$tmp/noting gridmean"
real_gridmean=$gridmean
gridmean=$tmp/noting\ gridmean
while IFS='|' read -r label memory options want; do
  export NOTE_FOLDERS=$tmp/folders-$((cases + 1))
  : > "$NOTE_FOLDERS"
  # shellcheck disable=SC2086  # the options are words
  GRIDMEAN_SPLIT_MEMORY=$memory check "normal, $label" "$records" -n 3 -j 2 $options
  got=$(sed -e "s|^$GRIDMEAN_SPLIT_MEMORY_DIR/gridmean-split\.[^/]*/|memory:|" \
    -e 's|^.*/gridmean-split\.[^/]*/|work:|' -e 's|^.*/work/|work:|' "$NOTE_FOLDERS" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$label: the chunks ran in '$got', not in '$want'"
done <<'CASES'
memory folder, default bound|||memory:chunk-0002 memory:chunk-0003 work:chunk-0001 |
memory folder, 64 MiB|64||memory:chunk-0002 memory:chunk-0003 work:chunk-0001 |
memory folder off|0||work:chunk-0001 work:chunk-0002 work:chunk-0003 |
memory folder, --keep|64|--keep -w work|memory:chunk-0002 memory:chunk-0003 work:chunk-0001 |
CASES
unset NOTE_FOLDERS
gridmean=$real_gridmean
bad=$(cd "$tmp" && GRIDMEAN_SPLIT_MEMORY=lots "$split" -d "$data" -o bad-memory -g "$gridmean" -n 2 "$records" 2>&1 > /dev/null)
[ $? = 2 ] && [[ $bad == *"GRIDMEAN_SPLIT_MEMORY must be a whole number of MiB"* ]] ||
  fail "a GRIDMEAN_SPLIT_MEMORY that is no number: $bad"

# A table given as a pipe (<(...)) or a named pipe is read once and saved.
c=$tmp/case-$((++cases))
mkdir -p "$c"
single_run "$records" "$c/single"
(cd "$c" && "$split" -d "$data" -o split -g "$gridmean" -n 3 -j 2 <(cat "$records") > split.out 2> split.err
 echo $? > split.status)
compare "$c" "table through a pipe"
c=$tmp/case-$((++cases))
mkdir -p "$c"
single_run "$records" "$c/single"
mkfifo "$c/table fifo"
cat "$records" > "$c/table fifo" &
writer=$!
(cd "$c" && timeout 120 "$split" -d "$data" -o split -g "$gridmean" -n 3 -j 2 "table fifo" > split.out 2> split.err
 echo $? > split.status)
kill "$writer" 2> /dev/null  # a script that never read the pipe leaves its writer waiting
wait "$writer"
compare "$c" "table as a named pipe"

# A series file that would land on the summary (standard output), on
# standard error, on the record table or on the table given on standard
# input is refused, as a single run refuses it: status 2, the file intact.
own_file() {  # LABEL SERIES_FILE_IS (stdout, stderr, table or stdin)
  local label=$1 c want
  c=$tmp/case-$((++cases))
  mkdir -p "$c/split"
  cp "$records" "$c/split/pm25.csv"
  want=$(cat "$records")
  (
    cd "$c" || exit 1
    case $2 in
      stdout) "$split" -d "$data" -o split -g "$gridmean" -n 3 "$records" > split/pm25.csv 2> split.err ;;
      stderr) "$split" -d "$data" -o split -g "$gridmean" -n 3 "$records" > split.out 2>> split/pm25.csv ;;
      table) "$split" -d "$data" -o split -g "$gridmean" -n 3 split/pm25.csv > split.out 2> split.err ;;
      stdin) "$split" -d "$data" -o split -g "$gridmean" -n 3 < split/pm25.csv > split.out 2> split.err ;;
    esac
    echo $? > split.status
  )
  [ "$(cat "$c/split.status")" = 2 ] || fail "$label: exit status $(cat "$c/split.status"), not 2"
  case $2 in
    stdout) [ ! -s "$c/split/pm25.csv" ] || fail "$label: the summary file holds something" ;;
    stderr) grep -q "cannot write the series file split/pm25.csv: it is the file behind standard error" \
              "$c/split/pm25.csv" || fail "$label: no refusal on standard error" ;;
    *) [ "$(cat "$c/split/pm25.csv")" = "$want" ] || fail "$label: the record table was changed"
       grep -q "cannot write the series file split/pm25.csv: it is the" "$c/split.err" ||
         fail "$label: no refusal: $(cat "$c/split.err")" ;;
  esac
}
own_file "series file on standard output" stdout
own_file "series file on standard error" stderr
own_file "series file on the record table" table
own_file "series file on standard input" stdin

# The job-array steps one by one, chunks run in reverse order.
c=$tmp/case-array
mkdir -p "$c"
single_run "$records" "$c/single"
(
  cd "$c" || exit 1
  n=$("$split" --split-only -n 5 -w work -d "$data" "$records") || exit 1
  [ "$n" = 5 ] || echo "split-only printed '$n'" >&2
  for ((k = n; k >= 1; k--)); do "$split" --run-chunk "$k" -w work -g "$gridmean" || exit 1; done
  "$split" --merge-only -w work -o split > split.out 2> split.err
  echo $? > split.status
)
compare "$c" "job-array steps"

# ------------------------------------------------------------------ growing chunks

# The merge takes a chunk's files while they grow. A gridmean that runs the
# real one aside and then lets its summary and series files appear a few
# hundred bytes at a time, all of them side by side, as a large chunk writes
# them: the merge sees headers cut in the middle, files that do not exist
# yet and files that stop growing for a while.
dribble="$tmp/dribbling gridmean"
cat > "$dribble" <<'GRIDMEAN'
#!/usr/bin/env bash
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dribble.XXXXXX")
ln -s "$PWD"/PM_Jorv_* "$scratch/"
(cd "$scratch" && "$REAL_GRIDMEAN" > "$scratch/.out" 2> "$scratch/.err")
status=$?
files=()
for f in "$scratch"/*; do [ -L "$f" ] || files+=("${f##*/}"); done
for ((i = 0; ; i++)); do
  more=0
  for f in .out "${files[@]}"; do
    size=$(stat -c %s "$scratch/$f")
    [ $((i * 333)) -lt "$size" ] || continue
    more=1
    if [ "$f" = .out ]; then
      dd if="$scratch/$f" bs=333 skip="$i" count=1 status=none
    else
      dd if="$scratch/$f" bs=333 skip="$i" count=1 status=none >> "$f"
    fi
  done
  [ "$more" -eq 1 ] || break
  sleep 0.01
done
cat "$scratch/.err" >&2
rm -rf "$scratch"
exit "$status"
GRIDMEAN
chmod +x "$dribble"
export REAL_GRIDMEAN=$gridmean
check_dribble() {  # LABEL TABLE OPTION...
  local label=$1 table=$2
  shift 2
  c=$tmp/case-$((++cases))
  mkdir -p "$c"
  single_run "$table" "$c/single"
  (cd "$c" && "$split" -d "$data" -o split -g "$dribble" "$@" "$table" > split.out 2> split.err
   echo $? > split.status)
  compare "$c" "$label"
}
check_dribble "growing chunks, normal" "$records" -n 3 -j 3
check_dribble "growing chunks, stop in chunk 3" "$tmp/corrupt.csv" -n 4 -j 4
check_dribble "growing chunks, one at a time" "$grid" -n 3 -j 1

# A chunk that stops ends the run at once: the chunks after it, still
# running, are stopped and the work folder removed.
early="$tmp/early gridmean"
cat > "$early" <<'GRIDMEAN'
#!/usr/bin/env bash
echo "$$" >> "$FAKE_GRIDMEAN_PIDS"
case $PWD in
  */chunk-0001) echo "stopped here" >&2; exit 1 ;;
  *) exec sleep 60 ;;
esac
GRIDMEAN
chmod +x "$early"
c=$tmp/case-$((++cases))
mkdir -p "$c"
export FAKE_GRIDMEAN_PIDS=$c/pids
: > "$FAKE_GRIDMEAN_PIDS"
start=$SECONDS
(cd "$c" && "$split" -d "$data" -o split -g "$early" -n 3 -j 3 "$records" > split.out 2> split.err
 echo $? > split.status)
[ $((SECONDS - start)) -lt 30 ] || fail "stop in chunk 1: the script waited for the later chunks"
[ "$(cat "$c/split.status")" = 1 ] || fail "stop in chunk 1: exit status $(cat "$c/split.status"), not 1"
[ "$(cat "$c/split.err")" = "stopped here" ] || fail "stop in chunk 1: standard error $(cat "$c/split.err")"
for i in $(cat "$FAKE_GRIDMEAN_PIDS"); do
  if kill -0 "$i" 2> /dev/null; then fail "stop in chunk 1: chunk $i still runs"; kill -KILL "$i"; fi
done
[ -z "$(ls -A "$TMPDIR")" ] || fail "stop in chunk 1: the work folder is left: $(ls -A "$TMPDIR")"
rm -rf "${TMPDIR:?}"/*

# ------------------------------------------------------------------ a followed chunk run again

# The merge follows chunk 2 while it runs (chunk 1 is merged by then). A
# gridmean that, in the memory folder, writes the first half of its real
# series files and then a line no run writes, waits until the merge has
# taken that line into the output folder, and then either ends as on a full
# memory folder or grows past the memory bound (and is ended): the chunk is
# run again in the work folder (the real gridmean), and what was taken of
# its first run must be gone from the series files. The table is large
# enough (a few MB) that a chunk is fed in several steps.
for ((i = 0; i < 300; i++)); do tail -n +2 "$records"; done > "$tmp/body.csv"
{ head -n 1 "$records"; cat "$tmp/body.csv"; } > "$tmp/long.csv"
rm "$tmp/body.csv"
refill="$tmp/refilling gridmean"
cat > "$refill" <<'GRIDMEAN'
#!/usr/bin/env bash
case $PWD in
  "$GRIDMEAN_SPLIT_MEMORY_DIR"/*) ;;
  */chunk-0002) sleep "${AGAIN_WAIT:-0}"; exec "$REAL_GRIDMEAN" ;;
  *) exec "$REAL_GRIDMEAN" ;;
esac
scratch=$(mktemp -d "${TMPDIR:-/tmp}/refill.XXXXXX")
ln -s "$PWD"/PM_Jorv_* "$scratch/"
(cd "$scratch" && "$REAL_GRIDMEAN" > "$scratch/.out" 2> /dev/null)
names=()
for f in "$scratch"/*; do
  [ -L "$f" ] && continue
  names+=("${f##*/}")
  head -c $(($(stat -c %s "$f") / 2)) "$f" > "${f##*/}"
  printf 'not a row of any run\r\n' >> "${f##*/}"
done
head -c 100 "$scratch/.out"
rm -rf "$scratch"
for ((i = 0; i < 200; i++)); do
  taken=0
  for name in "${names[@]}"; do
    [ "$(tail -c 22 "$FOLLOWED_OUT/$name" 2> /dev/null)" = $'not a row of any run\r' ] && taken=$((taken + 1))
  done
  [ "$taken" -eq "${#names[@]}" ] && { echo followed >> "$FOLLOWED_NOTE"; break; }
  sleep 0.05
done
case $AGAIN_HOW in
  full) echo "gridmean: cannot write: No space left on device" >&2; exit 2 ;;
  bound) head -c "$FILLER_BYTES" /dev/zero > filler; exec sleep 60 ;;
esac
GRIDMEAN
chmod +x "$refill"
while IFS='|' read -r label how; do
  c=$tmp/case-$((++cases))
  mkdir -p "$c"
  single_run "$tmp/long.csv" "$c/single"
  # A bound that the whole output fits in, and a filler that passes it.
  bound=$(($(for f in "$c/single.out" "$c"/single/*; do [ -L "$f" ] || cat "$f"; done | wc -c) / 1048576 + 2))
  [ "$how" = bound ] || bound=''
  (cd "$c" && AGAIN_HOW=$how FOLLOWED_OUT=$c/split FOLLOWED_NOTE=$c/note GRIDMEAN_SPLIT_MEMORY=$bound \
     FILLER_BYTES=$(((bound + 1) * 1048576)) \
     "$split" -d "$data" -o split -g "$refill" -n 2 -j 2 "$tmp/long.csv" > split.out 2> split.err
   echo $? > split.status)
  compare "$c" "$label"
  [ "$(cat "$c/note" 2> /dev/null)" = followed ] || fail "$label: the merge did not follow chunk 2 while it ran"
done <<'CASES'
followed, then a full memory folder|full
followed, then past the memory bound|bound
CASES

# The progress line on a terminal counts a chunk run again once: while it
# runs again (after a wait of 3 s, some 6 lines), the time left is still
# shown, which needs the bytes fed to stay below the table's. Counted twice,
# they pass it, and no line after chunk 1's end shows the time left (but
# perhaps one drawn before chunk 2's first run was fed to its end).
if command -v script > /dev/null; then
  c=$tmp/case-$((++cases))
  mkdir -p "$c"
  (cd "$c" && AGAIN_HOW=full AGAIN_WAIT=3 FOLLOWED_OUT=$c/split FOLLOWED_NOTE=$c/note script -qec \
     "$(printf '%q ' "$split" -d "$data" -o split -g "$refill" -n 2 -j 2 "$tmp/long.csv") > split.out" \
     /dev/null > terminal.txt 2>&1)
  shown=$(tr '\r' '\n' < "$c/terminal.txt" | grep -c "1 of 2 chunks done, .* records/s, about .* s left")
  [ "$shown" -ge 2 ] ||
    fail "progress of a chunk run again: $shown lines with the time left: $(cat -v "$c/terminal.txt")"
  rm -rf "${TMPDIR:?}"/*
else
  echo "note: script (bsdutils) is not installed; the progress line of a chunk run again is not tested"
fi

# ------------------------------------------------------------------ interrupts

# A gridmean that notes its pid and waits: an interrupt finds every chunk
# running. When the script has ended, none of them may still run, the
# temporary work folder must be gone, and the status is the signal's.
fake="$tmp/slow gridmean"
cat > "$fake" <<'EOF'
#!/usr/bin/env bash
echo "$$" >> "$FAKE_GRIDMEAN_PIDS"
exec sleep 60
EOF
chmod +x "$fake"
interrupt() {  # LABEL SIGNAL STATUS RUNNING OPTION...
  local label=$1 signal=$2 want=$3 running=$4 pid status i alive=''
  shift 4
  c=$tmp/case-$((++cases))
  mkdir -p "$c"
  export FAKE_GRIDMEAN_PIDS=$c/pids
  : > "$FAKE_GRIDMEAN_PIDS"
  set -m  # the script in a job of its own, which an interrupt may reach
  (cd "$c" && exec "$split" -d "$data" -o split -g "$fake" "$@" "$records" > split.out 2> split.err) &
  pid=$!
  set +m
  for ((i = 0; i < 300; i++)); do
    [ "$(wc -l < "$FAKE_GRIDMEAN_PIDS")" -ge "$running" ] && break
    sleep 0.1
  done
  [ "$(wc -l < "$FAKE_GRIDMEAN_PIDS")" -ge "$running" ] || fail "$label: the chunks did not start"
  kill "-$signal" "$pid"
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2> /dev/null && { fail "$label: the script did not end"; kill -KILL "$pid"; }
  wait "$pid"
  status=$?
  for i in $(cat "$FAKE_GRIDMEAN_PIDS"); do
    if kill -0 "$i" 2> /dev/null; then alive+=" $i"; kill -KILL "$i"; fi
  done
  [ -z "$alive" ] || fail "$label: chunks still run after the script ended:$alive"
  [ "$status" -eq "$want" ] || fail "$label: exit status $status, not $want"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$label: the work folder is left: $(ls -A "$TMPDIR")"
  rm -rf "${TMPDIR:?}"/*
}
if [ "$have_parallel" -eq 1 ]; then
  interrupt "SIGTERM, GNU parallel" TERM 143 2 -n 4 -j 2 -r parallel
fi
interrupt "SIGTERM, xargs" TERM 143 2 -n 4 -j 2 -r xargs
interrupt "SIGINT, xargs" INT 130 2 -n 4 -j 2 -r xargs
interrupt "SIGTERM, loop" TERM 143 1 -n 3 -r loop

# No folder name was ever run as shell text.
found=$(find "$tmp" -name pwned)
[ -z "$found" ] || fail "a folder name was run as a command: $found"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all $((cases + 1)) cases agree with the single run"
