#!/usr/bin/env bash
# shellcheck disable=SC2015
#   SC2015: `A && B || fail ...`: the case fails unless both hold, as meant
# The output rule of gridmean-split, every target against every input in
# every mode: each row makes one target of the run (standard output,
# --summary, a series file of the output folder, a file of a part folder)
# the same file as one of its inputs (the record table, a monthly file, a
# file of the parts or of the work folder it reads, another target), and the
# run must refuse it before writing anything: status 2, a reason, the input
# as it was, nothing left in TMPDIR.
#
#   split_targets_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

gridmean=$1
sample=$2
split=$3

# shellcheck source=tests/split/script_setup.sh
. "$(dirname "$0")/script_setup.sh" split-targets

D=$tmp/D
"$sample" --out "$D" --columns 2 --records 2000 > /dev/null || { echo "gridmean-sample failed"; exit 1; }
# A finished work folder of the steps, and a parts folder, copied for each row.
(cd "$tmp" && "$split" --split-only -n 2 -w W -d "$D" "$D/records.csv" > /dev/null &&
   "$split" --run-chunk 1 -w W -g "$gridmean" && "$split" --run-chunk 2 -w W -g "$gridmean" &&
   "$split" --parts -n 2 -d "$D" -o P -g "$gridmean" "$D/records.csv") || { echo "the steps failed"; exit 1; }

rows=0
# MODE TARGET INPUT: one row.
row() {
  local mode=$1 target=$2 input=$3 c=$tmp/case path before args=() status
  rows=$((rows + 1))
  rm -rf "$c" "${TMPDIR:?}"/*
  mkdir -p "$c/O"
  cp "$D/records.csv" "$c/records.csv"
  cp -a "$tmp/W" "$c/W"
  cp -a "$tmp/P" "$c/P"
  case $input in
    table) if [ "$mode" = steps ]; then path=$c/W/table; else path=$c/records.csv; fi ;;
    monthly) path=$D/PM_Jorv_LA1KM.200212.csv ;;
    part) path=$c/P/part-0002/pm25.csv ;;
    work) path=$c/W/chunk-0002/pm25.csv ;;
    series) path=$c/O/pm25.csv ;;  # another target: the summary onto a series file
  esac
  before=$({ cksum < "$path"; } 2> /dev/null)
  case $mode in
    here) args=(-n 2 -d "$D" -o O -g "$gridmean" records.csv) ;;
    parts) args=(--parts -n 2 -d "$D" -o O -g "$gridmean" records.csv) ;;
    steps) args=(--merge-only -w W -o O) ;;
    merge-parts) args=(--merge-parts P -d "$D" -o O) ;;
    slurm) args=(--slurm -n 2 -w S -d "$D" -o O -g "$gridmean" records.csv) ;;
  esac
  case $target in
    stdout) (cd "$c" && "$split" "${args[@]}" >> "$path" 2> run.err; echo $? > run.status) ;;
    summary) (cd "$c" && "$split" "${args[@]}" --summary "$path" > run.out 2> run.err; echo $? > run.status) ;;
    series) ln -s "$path" "$c/O/pm25.csv"
            (cd "$c" && "$split" "${args[@]}" > run.out 2> run.err; echo $? > run.status) ;;
    part) mkdir -p "$c/O/part-0001" && ln "$path" "$c/O/part-0001/summary.csv"
          (cd "$c" && "$split" "${args[@]}" > run.out 2> run.err; echo $? > run.status) ;;
  esac
  status=$(cat "$c/run.status")
  local label="$mode: $target onto the $input"
  [ "$status" = 2 ] || fail "$label: exit status $status, not 2"
  grep -q "cannot write .*: it is" "$c/run.err" || fail "$label: no reason: $(head -c 300 "$c/run.err")"
  [ "$input" = series ] || [ "$(cksum < "$path")" = "$before" ] || fail "$label: the $input was changed"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$label: left in TMPDIR: $(ls -A "$TMPDIR")"
  [ "$target" = series ] || [ "$target" = part ] || [ -z "$(ls -A "$c/O" 2> /dev/null)" ] ||
    fail "$label: written to the output folder: $(ls -A "$c/O")"
}

for mode in here steps merge-parts; do
  for target in stdout summary series; do
    case $mode in
      here) inputs="table monthly" ;;
      steps) inputs="table monthly work" ;;
      merge-parts) inputs="monthly part" ;;
    esac
    for input in $inputs; do row "$mode" "$target" "$input"; done
  done
  row "$mode" summary series
done
for input in table monthly; do
  row parts part "$input"
  row slurm summary "$input"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) of $rows rows"
  exit 1
fi
echo "all $rows rows refused"
