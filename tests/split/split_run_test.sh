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
# --runner parallel is another name of the default.
check "normal, runner parallel" "$records" -n 4 -j 2 -r parallel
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

# A gridmean that runs the real one aside and then lets its summary and
# series files appear a few hundred bytes at a time, all of them side by
# side, as a large chunk writes them: the merge must take each chunk only
# once it has ended, never a header cut in the middle.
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
  # The merge that copies the chunks' own files (the chunks then write no
  # series lines in place).
  (cd "$c" && GRIDMEAN_SPLIT_IN_PLACE=0 "$split" -d "$data" -o split -g "$dribble" "$@" "$table" > split.out 2> split.err
   echo $? > split.status)
  compare "$c" "$label"
}
check_dribble "growing chunks, normal" "$records" -n 3 -j 3
check_dribble "growing chunks, stop in chunk 3" "$tmp/corrupt.csv" -n 4 -j 4
check_dribble "growing chunks, one at a time" "$grid" -n 3 -j 1

# The merge follows chunk 2 while it runs (chunk 1 is merged by then): a
# gridmean that, as chunk 2, writes the first half of its real series files,
# waits until the merge has taken the last row of that half into the output
# folder (noting it), and then writes the rest.
follow="$tmp/following gridmean"
cat > "$follow" <<'GRIDMEAN'
#!/usr/bin/env bash
case $PWD in */chunk-0002) ;; *) exec "$REAL_GRIDMEAN" ;; esac
scratch=$(mktemp -d "${TMPDIR:-/tmp}/follow.XXXXXX")
ln -s "$PWD"/PM_Jorv_* "$scratch/"
(cd "$scratch" && "$REAL_GRIDMEAN" > "$scratch/.out" 2> "$scratch/.err")
status=$?
names=()
for f in "$scratch"/*; do [ -L "$f" ] || names+=("${f##*/}"); done
for name in "${names[@]}"; do
  half=$(($(stat -c %s "$scratch/$name") / 2))
  head -c "$half" "$scratch/$name" | sed '$d' > "$name"
done
for ((i = 0; i < 100; i++)); do
  tail -c 200 "$FOLLOWED_OUT/${names[0]}" 2> /dev/null | cmp -s - <(tail -c 200 "${names[0]}") &&
    { echo followed > "$FOLLOWED_NOTE"; break; }
  sleep 0.05
done
for name in "${names[@]}"; do tail -c +$(($(stat -c %s "$name") + 1)) "$scratch/$name" >> "$name"; done
cat "$scratch/.out"
cat "$scratch/.err" >&2
rm -rf "$scratch"
exit "$status"
GRIDMEAN
chmod +x "$follow"
c=$tmp/case-$((++cases))
mkdir -p "$c"
single_run "$records" "$c/single"
(cd "$c" && FOLLOWED_OUT=$c/split FOLLOWED_NOTE=$c/note GRIDMEAN_SPLIT_FIRST=10 GRIDMEAN_SPLIT_IN_PLACE=0 \
   "$split" -d "$data" -o split -g "$follow" -n 2 -j 2 "$records" > split.out 2> split.err
 echo $? > split.status)
compare "$c" "a followed chunk"
[ "$(cat "$c/note" 2> /dev/null)" = followed ] || fail "a followed chunk: the merge did not follow chunk 2 while it ran"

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
