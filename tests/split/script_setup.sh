# shellcheck shell=bash
# Sourced by the split's test scripts: a temporary folder of the test's own
# ($tmp, removed at the end with any tmpfs the test mounted into $mounts),
# TMPDIR inside it, and fail(), which counts a failed case ($failures) and
# says which.
#
#   . script_setup.sh NAME        (the folder is $TMPDIR/NAME.XXXXXX)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2> /dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export TMPDIR=$tmp/temp
mkdir "$TMPDIR"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
