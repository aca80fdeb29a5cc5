#!/usr/bin/env bash
# make test: runs every phase of the test suite, then gives one verdict.
#
#   test-verdict.sh MAKE LOG NAME:FOLDER:TARGET...
#
# Each phase is `MAKE TARGET` (for example make test-release), which builds
# FOLDER and runs CTest there with its output kept in FOLDER/LOG (the lint
# phase writes a log of its own in CTest's form, one test per check). Every
# phase runs, whatever became of the ones before.
#
# What is counted, per phase, from the CTest log alone:
# - run: the total of CTest's last summary line, "... N tests failed out of T";
# - failed: its N (a test that failed, timed out or died of a signal);
# - skipped: the lines that end in "(Skipped)": a test that reported it could
#   not run here (a missing optional tool, status 77) or was disabled;
# - passed: T - N - skipped.
# A phase with no summary line ran no test: "not run" when its target
# succeeded (the fuzz phase without libFuzzer says why above), "not built"
# when it failed (a build or configuration error).
#
# The last line adds the phases up, and the exit status is 1 when a test
# failed or a phase was not built, 0 otherwise.
set -uo pipefail
make_cmd=${1:?usage: test-verdict.sh MAKE LOG NAME:FOLDER:TARGET...}
log_name=${2:?usage: test-verdict.sh MAKE LOG NAME:FOLDER:TARGET...}
shift 2

phases=()
for phase in "$@"; do
  IFS=: read -r name folder target <<<"$phase"
  rm -f "$folder/$log_name"
  status=0
  # MAKE may carry words of its own; split on purpose.
  # shellcheck disable=SC2086
  $make_cmd --no-print-directory "$target" || status=$?
  phases+=("$name:$folder:$status")
done

passed=0 failed=0 skipped=0 broken=0
echo
for phase in "${phases[@]}"; do
  IFS=: read -r name folder status <<<"$phase"
  log=$folder/$log_name
  summary=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null | tail -n 1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    f=${BASH_REMATCH[1]}
    t=${BASH_REMATCH[2]}
    s=$(grep -c '(Skipped)$' "$log")
    p=$((t - f - s))
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    printf '%-9s %d passed, %d failed, %d skipped\n' "$name:" "$p" "$f" "$s"
  elif [ "$status" -eq 0 ]; then
    printf '%-9s not run (see its note above)\n' "$name:"
  else
    broken=$((broken + 1))
    printf '%-9s FAILED before its tests ran (build or configuration; see above)\n' "$name:"
  fi
done

verdict="make test: $passed passed, $failed failed"
[ "$skipped" -eq 0 ] || verdict="$verdict, $skipped skipped"
[ "$broken" -eq 0 ] || verdict="$verdict, $broken phase(s) not built"
echo "$verdict"
[ "$failed" -eq 0 ] && [ "$broken" -eq 0 ]
