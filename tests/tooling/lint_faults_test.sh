#!/usr/bin/env bash
# make lint's checks (scripts/lint.py) against a fault of each kind: a small
# tree with the repository's own configurations (.clang-tidy, .clang-format,
# python/.flake8, python/mypy.ini, r/.lintr) and one clean file per check must
# pass; the same tree with one fault planted must fail that check, name the
# planted file and line, and write a failed test into the verdict's log.
#
#   lint_faults_test.sh ROOT
#
# A check whose tool is missing here is skipped (status 77 when all are).
set -uo pipefail
root=${1:?usage: lint_faults_test.sh ROOT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/coord" "$tree/python/src/gridmean" "$tree/python/tests" "$tree/r/R"
cp "$root/.clang-tidy" "$root/.clang-format" "$tree/"
cp "$root/python/.flake8" "$root/python/mypy.ini" "$tree/python/"
cp "$root/r/.lintr" "$tree/r/"
# lintr loads the R package, which needs its description.
printf 'Package: planted\nVersion: 0.1\nTitle: Planted\nDescription: Planted.\nLicense: MIT\n' >"$tree/r/DESCRIPTION"
printf 'export(twice)\n' >"$tree/r/NAMESPACE"
# mypy's configuration names the tests' folder too.
printf 'def test_nothing() -> None:\n    pass\n' >"$tree/python/tests/test_planted.py"
cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(planted LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_library(planted STATIC coord/planted.cpp)
EOF

clean_cpp='#include <string>
#include <utility>

std::size_t moved(std::string s) {
  std::string t = std::move(s);
  return t.size();
}'
clean_py='def twice(value: int) -> int:
    return 2 * value'
clean_r='twice <- function(value) {
  2 * value
}'

# check | file | clean content | planted content | planted line
cases=(
  "clang-format|coord/planted.cpp|$clean_cpp|${clean_cpp/std::string t = std::move(s);/std::string t=std::move( s );}|5"
  "clang-tidy|coord/planted.cpp|$clean_cpp|${clean_cpp/return t.size();/return t.size() + s.size();}|6"
  "flake8|python/src/gridmean/planted.py|$clean_py|import os
$clean_py|1"
  "mypy|python/src/gridmean/planted.py|$clean_py|${clean_py/2 \* value/str(value)}|2"
  "lintr|r/R/planted.R|$clean_r|${clean_r/  2 \* value/  result = 2 * value; result}|2"
)

failures=0 ran=0
for row in "${cases[@]}"; do
  IFS='|' read -r check file clean planted line <<<"${row//$'\n'/$'\x01'}"
  clean=${clean//$'\x01'/$'\n'} planted=${planted//$'\x01'/$'\n'}
  printf '%s\n' "$clean" >"$tree/$file"
  out=$(python3 "$root/scripts/lint.py" --jobs 2 --only "$check" --build "$work/build" "$tree" 2>&1)
  status=$?
  if grep -q "^$check: skipped" <<<"$out"; then
    echo "$check: skipped here ($(grep "^$check: skipped" <<<"$out"))"
    rm -f "$tree/$file"
    continue
  fi
  ran=$((ran + 1))
  if [ "$status" -ne 0 ]; then
    echo "$check: the clean file fails (status $status):"
    echo "$out"
    failures=$((failures + 1))
  fi
  printf '%s\n' "$planted" >"$tree/$file"
  out=$(python3 "$root/scripts/lint.py" --jobs 2 --only "$check" --build "$work/build" --log "$work/log" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! grep -q "^$file:$line: " <<<"$out" \
    || ! grep -q '1 tests failed out of 1' "$work/log"; then
    echo "$check: the fault planted at $file:$line is not reported as a failure (status $status):"
    echo "$out"
    failures=$((failures + 1))
  fi
  rm -f "$tree/$file"
done
[ "$ran" -gt 0 ] || exit 77
echo "$ran checks, $failures failing to see their planted fault or passing a clean file"
[ "$failures" -eq 0 ]
