#!/usr/bin/env bash
# The Snakefile of docs/scaling.md ("With Snakemake"), as written there, run
# with snakemake on a small table on this machine: its summary and series
# files must be byte for byte those of a single gridmean run.
#   snakemake_test.sh BUILD_DIR SOURCE_DIR
# Exit status 77 (skipped) when snakemake is not installed.
set -uo pipefail
build=$(cd "$1" && pwd)
doc=$(cd "$2" && pwd)/docs/scaling.md
if ! command -v snakemake > /dev/null; then
  echo "snakemake is not installed (Debian: apt-get install snakemake): the example is not run"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridmean-snakemake-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$tmp" || exit 1

awk '/^## With Snakemake/ { s = 1 } s && /^```snakemake/ { f = 1; next } f && /^```/ { exit } f' "$doc" > Snakefile
[ -s Snakefile ] || { echo "FAIL: no snakemake block in the section \"With Snakemake\" of $doc"; exit 1; }
"$build/gridmean-sample" --out data --columns 2 --records 400 --seed 11 > /dev/null || exit 1

# The single run, in a folder of its own that links the monthly files.
mkdir single
for f in data/PM_*.csv; do ln -s "../$f" single/; done
(cd single && "$build/gridmean" < ../data/records.csv > summary.csv 2> ../single.err) || fail "the single run failed"

# More chunks asked than cores given, so that chunks wait for a core.
if ! PATH=$build:$PATH snakemake --cores 3 --config table=data/records.csv data=data work=work out=results chunks=5 \
  > snakemake.log 2>&1; then
  cat snakemake.log
  fail "snakemake failed"
fi
[ "$(cat work.chunks 2> /dev/null)" = 5 ] || fail "the split made '$(cat work.chunks 2>&1)' chunks, not 5"
[ ! -s single.err ] || fail "the single run wrote on standard error: $(cat single.err)"
found=0
for f in single/*.csv; do
  [ -L "$f" ] && continue
  found=$((found + 1))
  cmp -s "$f" "results/${f#single/}" || fail "results/${f#single/} differs from the single run's"
done
[ "$found" -eq 3 ] || fail "the single run wrote $found files, not the summary and two series files"
for f in results/*; do
  [ -e "single/${f#results/}" ] || fail "$f: a file that the single run did not write"
done

[ "$failures" -eq 0 ] || exit 1
echo "the Snakefile of docs/scaling.md gave the single run's outputs byte for byte"
