#!/usr/bin/env bash
# Runs one fuzz target: first every input kept under regressions/<target>/
# (each must pass), then coverage-guided fuzzing for a number of seconds,
# starting from corpus/<target>/. New inputs go to a scratch folder, so the
# corpus in the repository is only read.
#   run.sh BINARY TARGET SECONDS [extra libFuzzer flags...]
set -euo pipefail
bin=$1 target=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$target-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"

flags=(-timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/artifacts/")
case $target in
  split_fields) flags+=(-max_len=4200) ;;
  read_field) flags+=(-max_len=128) ;;
  line_input) flags+=(-max_len=12000) ;;
  record_phase) flags+=(-max_len=6000 -detect_leaks=0) ;;
  chunk_exchange) flags+=(-max_len=20000) ;;
  split_files) flags+=(-max_len=8000) ;;
esac

keep_artifacts() {
  if compgen -G "$work/artifacts/*" >/dev/null; then
    mkdir -p "$here/../build-fuzz-artifacts"
    cp "$work"/artifacts/* "$here/../build-fuzz-artifacts/"
    echo "crash inputs copied to build-fuzz-artifacts/" >&2
  fi
}

if compgen -G "$here/regressions/$target/*" >/dev/null; then
  "$bin" "${flags[@]}" "$@" "$here"/regressions/"$target"/* || { keep_artifacts; exit 1; }
fi
"$bin" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 "$@" "$work/corpus" "$here/corpus/$target" \
  || { keep_artifacts; exit 1; }
