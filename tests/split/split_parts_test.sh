#!/usr/bin/env bash
# shellcheck disable=SC2015,SC2012
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
#   SC2012: ls lists names this test made itself, plain ones
# gridmean-split --parts: each part is what gridmean writes for its chunk,
# a stop keeps the parts up to the stopping chunk with the single run's
# standard error and status, --merge-parts gives the single run's outputs
# byte for byte, and the README's snippets read a parts folder as the
# single run's outputs.
#
#   split_parts_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT README
set -uo pipefail

gridmean=$1
sample=$2
split=$3
readme=$4
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tests/split/script_setup.sh
. "$(dirname "$0")/script_setup.sh" split-parts

"$sample" --out "$tmp/data" --columns 2 --cells 0.1 --missing 0.1 --records 600 --outside 0.2 --seed 8 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$tmp/data
records=$data/records.csv

# gridmean in a new folder DIR that links the monthly files, on TABLE;
# DIR.out, DIR.err and DIR.status beside it.
run_in() {  # TABLE DIR
  mkdir -p "$2"
  ln -s "$data"/PM_Jorv_* "$2/"
  (cd "$2" && "$gridmean" < "$1" > "$2.out" 2> "$2.err"; echo $? > "$2.status")
}

# The files gridmean wrote in DIR (no links).
written() { (cd "$1" && for f in *; do [ -L "$f" ] || echo "$f"; done); }

# A parts run of TABLE in N chunks with a kept work folder; then every part
# against gridmean on its chunk, cut from the table by the layout.
check_parts() {  # LABEL TABLE N
  local label=$1 table=$2 n=$3 c k h start end parts part
  c=$tmp/$label
  mkdir -p "$c"
  run_in "$table" "$c/single"
  (cd "$c" && "$split" --parts -d "$data" -o out -w work -g "$gridmean" -n "$n" -j 2 "$table" > split.out 2> split.err
   echo $? > split.status)
  cmp -s "$c/single.err" "$c/split.err" || fail "$label: standard error differs: $(cat "$c/split.err")"
  cmp -s "$c/single.status" "$c/split.status" || fail "$label: status $(cat "$c/split.status")"
  [ ! -s "$c/split.out" ] || fail "$label: output on standard output"
  h=$(head -n 1 "$c/work/layout")
  parts=0
  k=0
  while read -r start end; do
    k=$((k + 1))
    printf -v part 'part-%04d' "$k"
    [ -d "$c/out/$part" ] || break
    parts=$k
    { head -c "$h" "$table"; tail -c "+$((start + 1))" "$table" | head -c "$((end - start))"; } > "$c/chunk-$k.csv"
    run_in "$c/chunk-$k.csv" "$c/chunk-$k"
    cmp -s "$c/chunk-$k.out" "$c/out/$part/summary.csv" || fail "$label: $part/summary.csv differs"
    [ "$({ written "$c/chunk-$k"; echo summary.csv; } | sort)" = "$(cd "$c/out/$part" && ls | sort)" ] ||
      fail "$label: $part holds $(ls "$c/out/$part")"
    for f in $(written "$c/chunk-$k"); do
      cmp -s "$c/chunk-$k/$f" "$c/out/$part/$f" || fail "$label: $part/$f differs"
    done
  done < <(tail -n +2 "$c/work/layout")
  echo "$parts" > "$c/parts"
  # Put together, the parts are the single run's outputs.
  (cd "$c" && "$split" --merge-parts out -o merged > merged.out 2> merged.err; echo $? > merged.status)
  # The single run's standard error and status too: a stop ends the merge.
  cmp -s "$c/single.err" "$c/merged.err" && cmp -s "$c/single.status" "$c/merged.status" ||
    fail "$label: --merge-parts: status $(cat "$c/merged.status"), $(cat "$c/merged.err")"
  cmp -s "$c/single.out" "$c/merged.out" || fail "$label: --merge-parts: summary differs"
  for f in $(written "$c/single"); do
    cmp -s "$c/single/$f" "$c/merged/$f" || fail "$label: --merge-parts: $f differs"
  done
}

check_parts clean "$records" 4
[ "$(cat "$tmp/clean/parts")" = 4 ] || fail "clean: not 4 parts"
# A line with a field too many in the third chunk: parts 1 to 3, the stop's
# report and status.
awk 'NR == 400 { print $0 ",extra" } { print }' "$records" > "$tmp/stops.csv"
check_parts stop "$tmp/stops.csv" 4
[ "$(cat "$tmp/stop/parts")" = 3 ] || fail "stop: not 3 parts: $(cat "$tmp/stop/parts")"
grep -q '^STOP' "$tmp/stop/single.err" || fail "the stopping table did not stop"
[ ! -e "$tmp/stop/out/part-0004" ] || fail "stop: part-0004 was kept"

# The parts of an earlier run with more chunks go.
(cd "$tmp/clean" && "$split" --parts -d "$data" -o out -g "$gridmean" -n 2 "$records") ||
  fail "a second parts run failed"
[ "$(cd "$tmp/clean/out" && ls -d part-* | tr '\n' ' ')" = "part-0001 part-0002 " ] ||
  fail "earlier parts left: $(ls "$tmp/clean/out")"

# The README's snippets, on the parts and on the single run's outputs.
cp "$tmp/clean/single.out" "$tmp/clean/single/summary.csv"
for kind in pandas data.table; do
  /usr/bin/python3 "$here/parts_snippets.py" "$kind" "$readme" "$tmp/clean/out" "$tmp/clean/single"
  status=$?
  [ "$status" = 0 ] || [ "$status" = 77 ] || fail "the README's $kind snippet for parts"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "parts agree with gridmean on each chunk and with the single run"
