#!/usr/bin/env bash
# make test's verdict (scripts/test-verdict.sh) against phases whose outcome
# is known: a stand-in for make writes each phase's CTest log, or fails
# before any test ran, as the case says. The verdict's last line and its exit
# status must say exactly what happened; above all, no failure may end with
# status 0.
#
#   test_verdict_test.sh VERDICT_SCRIPT
set -uo pipefail
verdict=${1:?usage: test_verdict_test.sh VERDICT_SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in make: PHASE_<target> is "log:<total>:<failed>:<skipped>" (writes
# a CTest log), "broken" (fails without a log) or "none" (succeeds without one).
cat >"$work/make" <<'MAKE'
#!/usr/bin/env bash
target=$2
outcome_var=PHASE_${target//-/_}
outcome=${!outcome_var}
folder=$FOLDER_BASE/$target
mkdir -p "$folder"
case $outcome in
  broken) exit 2 ;;
  none) exit 0 ;;
  log:*)
    IFS=: read -r _ total failed skipped <<<"$outcome"
    {
      for ((i = 1; i <= total; i++)); do echo "$i/$total Test #$i: t$i ....   Passed    0.01 sec"; done
      echo "$(((total - failed) * 100 / total))% tests passed, $failed tests failed out of $total"
      for ((i = 1; i <= skipped; i++)); do printf '\t%d - t%d (Skipped)\n' "$i" "$i"; done
    } >"$folder/make-test.log"
    [ "$failed" -eq 0 ] || exit 8
    ;;
esac
MAKE
chmod +x "$work/make"

failures=0
# release, sanitize, fuzz | expected last line | expected exit status
while IFS='|' read -r release sanitize fuzz expected status; do
  out=$(PHASE_a=$release PHASE_b=$sanitize PHASE_c=$fuzz FOLDER_BASE=$work \
    bash "$verdict" "$work/make" make-test.log "release:$work/a:a" "sanitize:$work/b:b" "fuzz:$work/c:c")
  got=$?
  last=$(tail -n 1 <<<"$out")
  if [ "$last" != "$expected" ] || [ "$got" -ne "$status" ]; then
    echo "phases $release, $sanitize, $fuzz: got \"$last\" (status $got), expected \"$expected\" (status $status)"
    failures=$((failures + 1))
  fi
  rm -rf "${work:?}"/a "${work:?}"/b "${work:?}"/c
done <<'CASES'
log:10:0:0|log:10:0:0|log:4:0:0|make test: 24 passed, 0 failed|0
log:10:0:2|log:10:0:2|none|make test: 16 passed, 0 failed, 4 skipped|0
log:10:1:0|log:10:0:0|log:4:0:0|make test: 23 passed, 1 failed|1
log:10:0:0|broken|log:4:0:0|make test: 14 passed, 0 failed, 1 phase(s) not built|1
broken|broken|broken|make test: 0 passed, 0 failed, 3 phase(s) not built|1
log:1:1:0|log:1:0:1|none|make test: 0 passed, 1 failed, 1 skipped|1
CASES

[ "$failures" -eq 0 ] || exit 1
echo "the verdict counts every case as it happened"
