#!/usr/bin/env bash
# A first run of gridmean: generates a small data set into demo/, runs
# gridmean there on its records and shows what came out.
#
#   bash scripts/demo.sh [BUILD_DIR]     (make demo does this with build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
gridmean=$build/gridmean
sample=$build/gridmean-sample
explain=$build/gridmean-explain
for tool in "$gridmean" "$sample" "$explain"; do
  if [ ! -x "$tool" ]; then
    echo "demo: $tool is missing; build first (make build)" >&2
    exit 1
  fi
done

demo=$root/demo
rm -rf "$demo"
cd "$root"

# Lines that gridmean writes end with CR LF; shown here without the CR.
show() { tr -d '\r'; }
# A line cut to the terminal's usual width, for the long series lines.
cut_long() { show | cut -c "1-${1:-100}" | sed 's/$/ .../'; }
rule() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/    /'; }

echo "The programs are in ${build#"$root"/}/: gridmean, gridmean-explain, gridmean-sample, gridmean-split."
echo "The commands below name them alone, as they are called once installed or on the PATH."

rule "1. Sample data: gridmean-sample writes the 108 monthly grid files and two record tables"
echo "\$ gridmean-sample --out demo --columns 3 --missing 0.02 --records 24 --grid-records 8 --seed 7"
"$sample" --out demo --columns 3 --missing 0.02 --records 24 --grid-records 8 --seed 7
cd "$demo"
echo
echo "demo/PM_Jorv_SFBA1KM.200001.csv, one of the 108 monthly files (first lines):"
head -n 4 PM_Jorv_SFBA1KM.200001.csv | show | indent
echo "demo/records.csv, the records located by latitude and longitude (first lines):"
head -n 5 records.csv | show | indent

rule "2. The run: gridmean in demo/, records on standard input, summary on standard output"
echo "\$ cd demo && gridmean < records.csv > summary.csv"
status=0
"$gridmean" < records.csv > summary.csv 2> stderr.txt || status=$?
if [ "$status" -ne 0 ] || [ -s stderr.txt ]; then
  echo "demo: gridmean ended with status $status:" >&2
  cat stderr.txt >&2
  exit 1
fi
rm -f stderr.txt
echo "exit status 0, nothing on standard error: a clean run"

header_line=$(grep -n -m 1 '^idnumber,' summary.csv | cut -d: -f1)
rows=$(($(wc -l < summary.csv) - header_line))
records=$(($(wc -l < records.csv) - 1))

rule "3. What came out"
echo "demo/summary.csv (standard output): $((header_line - 1)) lines of the load, the summary header, $rows rows"
head -n 3 summary.csv | show | indent
echo "    ..."
echo "Series files, one per value column, in demo/:"
columns=$(sed -n "${header_line}p" summary.csv | show | sed 's/ $//' | cut -d, -f4-)
IFS=, read -r -a names <<< "$columns"
for column in "${names[@]}"; do
  echo "  demo/$column.csv: header, then a row and a line holding one blank per summary row ($(($(wc -l < "$column.csv") - 1)) lines)"
done
echo "First lines of demo/${names[0]}.csv (cut at 100 characters):"
head -n 2 "${names[0]}.csv" | cut_long 100 | indent
# The first row's window as given, and the month that t1 stands for.
read -r yin min yout mout < <(sed -n 2p "${names[0]}.csv" | show | cut -d, -f2-5 | tr ',' ' ')
if [ $((yin * 12 + min)) -lt $((2000 * 12 + 1)) ]; then
  first="2000-01, the start of the period"
else
  first=$(printf '%d-%02d' "$yin" "$min")
fi
printf 'The row gives the window as written in the table (%d-%02d .. %d-%02d); t1 is its first month\n' \
  "$yin" "$min" "$yout" "$mout"
echo "inside 2000-01 .. 2002-12 (here $first), t2 the next month, and so on."

rule "4. The summary rows: mean of every value column over the record's months in 2000-01 .. 2002-12"
sed -n "${header_line},\$p" summary.csv | show

rule "5. Why $((records - rows)) of the $records records have no row: gridmean-explain"
echo "\$ cd demo && gridmean-explain < records.csv > explained.csv"
"$explain" < records.csv > explained.csv 2> outcomes.txt || true
echo "Counts per outcome (its standard error):"
grep -v ': 0$' outcomes.txt | indent
rm -f outcomes.txt
echo "The lines of demo/explained.csv for the records without a row (line 1 of records.csv is its header):"
{
  head -n 1 explained.csv
  tail -n +2 explained.csv | grep -v ',located,' | head -n 8
} | show | indent
echo "What the outcomes mean:"
for outcome in $(tail -n +2 explained.csv | cut -d, -f3 | sort -u); do
  case $outcome in
    located) ;;
    outside_domains) echo "    outside_domains: the point lies in none of SFBA, SAC, LA" ;;
    outside_cells) echo "    outside_cells: GridX or GridY lies outside the named domain's cells" ;;
    no_data_cell) echo "    no_data_cell: no monthly file lists the cell" ;;
    window_outside_period) echo "    window_outside_period: no month of the window falls in 2000-01 .. 2002-12" ;;
    window_reversed) echo "    window_reversed: the window ends before it starts" ;;
    *) echo "    $outcome: gridmean stops or fails at this line (see 'man -l docs/gridmean-explain.1')" ;;
  esac
done
echo "The full verdicts, one line per record: demo/explained.csv"

echo
echo "Done. Everything is in demo/; try records_grid.csv (located by GridX, GridY, which.bb) the same way."
