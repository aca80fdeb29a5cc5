#!/usr/bin/env bash
# The map picture of the documentation: gridmean-explain --map on make demo's
# data (demo/, written by scripts/demo.sh when missing), rendered to PNG with
# rsvg-convert (librsvg2-bin).
#
#   bash scripts/map-picture.sh [BUILD_DIR [OUT.png]]
#       (defaults: build, docs/gridmean-explain-map.png)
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

if ! command -v rsvg-convert >/dev/null; then
  echo "map-picture: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2
  exit 1
fi
demo=$root/demo
if [ ! -f "$demo/records.csv" ] || [ ! -f "$demo/PM_Jorv_LA1KM.200212.csv" ]; then
  bash "$root/scripts/demo.sh" "$build" > /dev/null
fi

cd "$demo"
svg=$(mktemp "${TMPDIR:-/tmp}/map-picture.XXXXXX.svg")
trap 'rm -f "$svg"' EXIT
# Status 1 only tells that some record line would stop gridmean; the map is
# written all the same.
status=0
"$build/gridmean-explain" --map "$svg" < records.csv > /dev/null 2>&1 || status=$?
if [ "$status" -gt 1 ]; then
  echo "map-picture: gridmean-explain ended with status $status" >&2
  exit 1
fi
rsvg-convert --width 1000 --keep-aspect-ratio --format png "$svg" > "$out"
echo "map-picture: $out"
