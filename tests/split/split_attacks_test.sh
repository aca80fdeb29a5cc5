#!/usr/bin/env bash
# shellcheck disable=SC2015,SC2094,SC2013
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
#   SC2094: reading and writing one file in a command is the attack itself
#   SC2013: the pid file holds one number a line
# gridmean-split under a hostile user's system: one row per way a run could
# lose or destroy data behind a status that looks fine. Each row sets up its
# case, runs the program, and says what must hold; a row names its fault
# when it does not.
#
#   split_attacks_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
# The rows that need root (tmpfs mounts) are left out with a note elsewhere.
set -uo pipefail

gridmean=$1
sample=$2
split=$3

# shellcheck source=tests/split/script_setup.sh
. "$(dirname "$0")/script_setup.sh" split-attacks

D=$tmp/D
"$sample" --out "$D" --columns 2 --records 20000 > /dev/null || { echo "gridmean-sample failed"; exit 1; }
monthly=$D/PM_Jorv_LA1KM.200212.csv
# The single run's outputs, to compare with.
mkdir "$tmp/single"
ln -s "$D"/PM_Jorv_* "$tmp/single/"
(cd "$tmp/single" && "$gridmean" < "$D/records.csv" > ../single.out 2> ../single.err) || { echo "gridmean failed"; exit 1; }
# A parts folder of four parts, made once and copied for each row.
(cd "$tmp" && "$split" --parts -n 4 -j 2 -d "$D" -o parts -g "$gridmean" "$D/records.csv") || fail "the parts run failed"

# A fingerprint of every file under the folders given (contents and names).
print() {
  local d
  for d in "$@"; do (cd "$d" && find . -type f -print0 | sort -z | xargs -0 cksum); done
}

# Runs `$split ARGS` in folder $tmp/case (made new), its outputs in
# case/run.out, run.err, run.status.
c=''
new_case() { c=$tmp/case; rm -rf "$c" "${TMPDIR:?}"/*; mkdir -p "$c"; }
status() { cat "$c/run.status"; }
# Status 2, and nothing under the folders given changed.
refused() {  # ROW BEFORE FOLDER...
  local row=$1 before=$2
  shift 2
  [ "$(status)" = 2 ] || fail "$row: exit status $(status), not 2 ($(head -c 300 "$c/run.err"))"
  [ "$(print "$@")" = "$before" ] || fail "$row: an input was changed"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$row: left in TMPDIR: $(ls -A "$TMPDIR")"
}

# ---------------------------------------------------------------- S1: standard output onto an input

before=$(print "$D")
new_case
(cd "$c" && "$split" -j 2 -n 2 -d "$D" -o O -g "$gridmean" "$D/records.csv" >> "$monthly" 2> run.err; echo $? > run.status)
refused "S1 stdout onto a monthly file" "$before" "$D"
new_case
(cd "$c" && "$split" -j 2 -n 2 -d "$D" -o O -g "$gridmean" "$D/records.csv" >> "$D/records.csv" 2> run.err
 echo $? > run.status)
refused "S1 stdout onto the record table" "$before" "$D"
new_case
(cd "$c" && "$split" -j 2 -n 2 -d "$D" -o O -g "$gridmean" - < "$D/records.csv" 1<> "$D/records.csv" 2> run.err
 echo $? > run.status)
refused "S1 stdout onto the table read from stdin" "$before" "$D"
grep -q "it is the" "$c/run.err" || fail "S1: no reason given: $(cat "$c/run.err")"

# Short options take attached arguments and group, as in every GNU tool.
new_case
(cd "$c" && "$split" -j2 -n3 -kw W -d "$D" -oO -g "$gridmean" "$D/records.csv" > run.out 2> run.err; echo $? > run.status)
[ "$(status)" = 0 ] && cmp -s "$tmp/single.out" "$c/run.out" && [ -d "$c/W" ] ||
  fail "attached option arguments: status $(status), $(head -c 300 "$c/run.err")"

# ---------------------------------------------------------------- S2: the merge of parts onto a part

before=$(print "$tmp/parts")
new_case
cp -a "$tmp/parts" "$c/P"
(cd "$c" && "$split" --merge-parts P -o P/part-0001 > run.out 2> run.err; echo $? > run.status)
refused "S2 -o a part folder" "$before" "$c/P"
new_case
cp -a "$tmp/parts" "$c/P"
(cd "$c" && "$split" --merge-parts P -o M --summary P/part-0002/summary.csv > run.out 2> run.err; echo $? > run.status)
refused "S2 --summary a part's summary" "$before" "$c/P"
new_case
cp -a "$tmp/parts" "$c/P"
(cd "$c" && "$split" --merge-parts P -o M >> P/part-0001/summary.csv 2> run.err; echo $? > run.status)
refused "S2 stdout onto a part's summary" "$before" "$c/P"

# ---------------------------------------------------------------- S3: parts missing, cut or altered

while IFS='|' read -r row change names; do
  new_case
  cp -a "$tmp/parts" "$c/P"
  (cd "$c/P" && eval "$change")
  (cd "$c" && "$split" --merge-parts P -o M --summary M/summary.csv > run.out 2> run.err; echo $? > run.status)
  [ "$(status)" = 2 ] || fail "$row: exit status $(status), not 2"
  for n in $names; do grep -q -- "$n" "$c/run.err" || fail "$row: '$n' not named in: $(cat "$c/run.err")"; done
  [ -z "$(ls -A "$c/M" 2> /dev/null)" ] && [ ! -s "$c/run.out" ] || fail "$row: something was written: $(ls "$c/M")"
done <<'ROWS'
S3 a part removed|rm -r part-0003|part-0003
S3 a series file removed|rm part-0002/pm25.csv|part-0002 pm25.csv
S3 a series file emptied|: > part-0002/pm25.csv|part-0002 pm25.csv
S3 a series file cut|truncate -s 1000 part-0004/pm25.csv|part-0004 pm25.csv
S3 the header line gone from a summary|sed -i '/^idnumber,/d' part-0003/summary.csv|part-0003 summary.csv
S3 a part of another run|cp -a part-0002 ../keep && rm -r part-0002 && mv ../keep part-0002 && sed -i 's/^run .*/run another/' part-0002/.manifest|part-0002
S3 a value changed, the size kept|sed -i '2s/E+0\(.\)/E+9\1/' part-0002/pm25.csv|part-0002 pm25.csv altered
S3 a file of the same size copied over another|cp part-0003/no2.csv part-0003/pm25.csv|part-0003 pm25.csv altered
S3 a summary row changed, the size kept|sed -i '$s/E+0\(.\)/E+9\1/' part-0001/summary.csv|part-0001 summary.csv altered
ROWS

# ---------------------------------------------------------------- S4: a second --merge-only

new_case
(
  cd "$c" || exit 1
  "$split" --split-only -n 2 -w W -d "$D" "$D/records.csv" > /dev/null &&
    "$split" --run-chunk 1 -w W -g "$gridmean" && "$split" --run-chunk 2 -w W -g "$gridmean" &&
    "$split" --merge-only -w W -o O1 > first.out && "$split" --merge-only -w W -o O2 > run.out 2> run.err
  echo $? > run.status
)
if [ "$(status)" = 0 ]; then
  cmp -s "$c/first.out" "$c/run.out" && cmp -s "$tmp/single.out" "$c/run.out" &&
    cmp -s "$c/O2/pm25.csv" "$tmp/single/pm25.csv" && cmp -s "$c/O2/no2.csv" "$tmp/single/no2.csv" ||
    fail "S4 a second --merge-only: another result: $(ls "$c/O2")"
else
  [ "$(status)" = 2 ] && [ -s "$c/run.err" ] || fail "S4 a second --merge-only: status $(status), no reason"
fi

# ---------------------------------------------------------------- S5: the steps with another data folder

before=$(print "$D")
new_case
(
  cd "$c" || exit 1
  "$split" --split-only -n 2 -w W "$D/records.csv" > /dev/null || exit 1
  for k in 1 2; do "$split" --run-chunk "$k" -w W -d "$D" -g "$gridmean" 2>> chunks.err; echo $? >> chunks.status; done
  "$split" --merge-only -w W -o O --summary "$D/PM_Jorv_SFBA1KM.200001.csv" > run.out 2> run.err
  echo $? > run.status
)
grep -qv '^0$' "$c/chunks.status" || fail "S5 --run-chunk: every chunk's gridmean failed, yet status 0"
refused "S5 --merge-only --summary onto a monthly file" "$before" "$D"

# ---------------------------------------------------------------- S6: a small memory file system (root)

if [ "$(id -u)" = 0 ] && mkdir "$tmp/inodes" && mount -t tmpfs -o size=64m,nr_inodes=60 tmpfs "$tmp/inodes" 2> /dev/null
then
  mounts+=("$tmp/inodes")
  new_case
  (cd "$c" && GRIDMEAN_SPLIT_MEMORY_DIR=$tmp/inodes "$split" -n 4 -j 4 -d "$D" -o O -g "$gridmean" "$D/records.csv" \
     > run.out 2> run.err; echo $? > run.status)
  [ "$(status)" = 0 ] && cmp -s "$tmp/single.out" "$c/run.out" && cmp -s "$tmp/single/pm25.csv" "$c/O/pm25.csv" ||
    fail "S6 a memory file system out of inodes: status $(status), $(head -c 300 "$c/run.err")"
else
  echo "note: not root, or no tmpfs mount here: row S6 is not run"
fi

# ---------------------------------------------------------------- S7: few descriptors

for n in 10 11 12 13 14 15 16; do
  new_case
  (cd "$c" && ulimit -n "$n" && "$split" -n 4 -j 4 -d "$D" -o O -g "$gridmean" "$D/records.csv" \
     > run.out 2> run.err; echo $? > run.status)
  case $(status) in
    0) cmp -s "$tmp/single.out" "$c/run.out" || fail "S7 ulimit -n $n: status 0, another summary" ;;
    *) [ -s "$c/run.err" ] || fail "S7 ulimit -n $n: status $(status) without a reason" ;;
  esac
  [ -z "$(ls -A "$TMPDIR")" ] || fail "S7 ulimit -n $n: left in TMPDIR: $(ls -A "$TMPDIR")"
  [ ! -e "$c/O/.gridmean-split.lock" ] || fail "S7 ulimit -n $n: the output folder's lock left"
done

# ---------------------------------------------------------------- S8: a chunk that leaves its table unread

cat > "$tmp/partial gridmean" <<GRIDMEAN
#!/usr/bin/env bash
head -n 50 | "$gridmean"
GRIDMEAN
chmod +x "$tmp/partial gridmean"
new_case
(cd "$c" && "$split" -n 2 -d "$D" -o O -g "$tmp/partial gridmean" "$D/records.csv" > run.out 2> run.err
 echo $? > run.status)
[ "$(status)" = 2 ] && grep -q "chunk 1 ended without reading all of its table" "$c/run.err" ||
  fail "S8 a chunk that read part of its table: status $(status), $(head -c 300 "$c/run.err")"

# ---------------------------------------------------------------- S9: --summary in a run here

new_case
(cd "$c" && "$split" -n 3 -d "$D" -o O -g "$gridmean" --summary S.csv "$D/records.csv" > run.out 2> run.err
 echo $? > run.status)
if [ "$(status)" = 0 ]; then
  cmp -s "$tmp/single.out" "$c/S.csv" && [ ! -s "$c/run.out" ] ||
    fail "S9 --summary in a run here: not honoured ($(wc -c < "$c/run.out") bytes on standard output)"
else
  [ "$(status)" = 2 ] && [ -s "$c/run.err" ] || fail "S9 --summary in a run here: status $(status)"
fi

# ---------------------------------------------------------------- S10: the split killed with SIGKILL

cat > "$tmp/sleeping gridmean" <<'GRIDMEAN'
#!/usr/bin/env bash
echo "$$" >> "$PIDS"
exec sleep 30
GRIDMEAN
chmod +x "$tmp/sleeping gridmean"
new_case
mkdir "$c/memory"
export PIDS=$c/pids
: > "$PIDS"
(cd "$c" && GRIDMEAN_SPLIT_MEMORY_DIR=$c/memory exec "$split" -n 3 -j 3 -d "$D" -o O -g "$tmp/sleeping gridmean" \
   "$D/records.csv" > run.out 2> run.err) &
pid=$!
for ((i = 0; i < 100; i++)); do [ "$(wc -l < "$PIDS")" -ge 3 ] && break; sleep 0.1; done
kill -KILL "$pid"
wait "$pid" 2> /dev/null
# A later run.
(cd "$c" && GRIDMEAN_SPLIT_MEMORY_DIR=$c/memory "$split" -n 2 -d "$D" -o O2 -g "$gridmean" "$D/records.csv" > /dev/null)
[ -z "$(ls -A "$c/memory")" ] || fail "S10 the split killed: left in memory: $(ls -A "$c/memory")"
for p in $(cat "$PIDS"); do kill -KILL "$p" 2> /dev/null; done
unset PIDS

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every attack row holds"
