#!/usr/bin/env bash
# The pictures of gridmean-explain in the documentation, from make demo's data
# (demo/, written by scripts/demo.sh when missing): the map (--map, of a
# 150 000-record cohort of gridmean-sample), rendered to PNG with
# rsvg-convert (librsvg2-bin), and the top of the report (--report), a
# screenshot taken by headless chromium.
#
#   bash scripts/map-picture.sh [BUILD_DIR [MAP.png [REPORT.png]]]
#       (defaults: build, docs/gridmean-explain-map.png,
#        docs/gridmean-explain-report.png)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
out=${2:-$root/docs/gridmean-explain-map.png}
case $out in
  /*) ;;
  *) out=$PWD/$out ;;
esac
report_out=${3:-$root/docs/gridmean-explain-report.png}
case $report_out in
  /*) ;;
  *) report_out=$PWD/$report_out ;;
esac

if ! command -v rsvg-convert >/dev/null; then
  echo "map-picture: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2
  exit 1
fi
if ! command -v chromium >/dev/null; then
  echo "map-picture: chromium is missing (apt-get install chromium)" >&2
  exit 1
fi
demo=$root/demo
if [ ! -f "$demo/records.csv" ] || [ ! -f "$demo/PM_Jorv_LA1KM.200212.csv" ]; then
  bash "$root/scripts/demo.sh" "$build" > /dev/null
fi

cd "$demo"
work=$(mktemp -d "${TMPDIR:-/tmp}/map-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT
svg=$work/map.svg
html=$work/report.html
# Status 1 only tells that some record line would stop gridmean; the map and
# the report are written all the same.
status=0
"$build/gridmean-explain" --map "$svg" --report "$html" < records.csv > /dev/null 2>&1 || status=$?
if [ "$status" -gt 1 ]; then
  echo "map-picture: gridmean-explain ended with status $status" >&2
  exit 1
fi
# The map from a larger synthetic cohort (150 000 records, made by
# gridmean-sample), so that its records clear the small-cell rule.
cohort=$work/cohort
"$build/gridmean-sample" --out "$cohort" --columns 2 --records 150000 --seed 3 > /dev/null
(cd "$cohort" && "$build/gridmean-explain" --map "$svg" < records.csv > /dev/null 2>&1) || {
  echo "map-picture: gridmean-explain failed on the cohort" >&2
  exit 1
}
rsvg-convert --width 1600 --keep-aspect-ratio --format png "$svg" > "$out"
echo "map-picture: $out"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars \
  --window-size=1000,1300 --screenshot="$report_out" "file://$html" > /dev/null 2>&1
echo "map-picture: $report_out"
