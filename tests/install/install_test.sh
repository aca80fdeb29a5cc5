#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets:
# gridmean, gridmean-explain and gridmean-sample in bin/, and a manual page
# for every installed program that formats without a warning.
#   install_test.sh BUILD_DIR
# Exit status 77 (skipped) when man or groff is not installed.
set -uo pipefail
build=$1
for tool in man groff; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: manual pages not checked"
    exit 77
  fi
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/gridmean-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"
  rm -f "$prefix.log"
  fail "cmake --install"
  exit 1
fi
rm -f "$prefix.log"

for program in gridmean gridmean-explain gridmean-sample; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program not installed"
done
pages=0
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  page=$prefix/share/man/man1/$name.1
  if [ ! -f "$page" ]; then
    fail "$name has no manual page share/man/man1/$name.1"
    continue
  fi
  pages=$((pages + 1))
  # groff: -t for the pages with tables; every warning counts.
  warnings=$(groff -ww -t -man -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "groff -ww $name.1: $warnings"
  text=$(MANWIDTH=80 MAN_KEEP_FORMATTING='' man --warnings -l "$page" 2>"$prefix/man.err" | sed $'s/.\b//g' | expand)
  [ -s "$prefix/man.err" ] && fail "man -l $name.1: $(cat "$prefix/man.err")"
  # The page is about this program.
  if ! grep -q "^NAME" <<<"$text" || ! grep -Eq "^ *$name +- " <<<"$text"; then
    fail "man -l $name.1 does not show a NAME section for $name"
  fi
done
for page in "$prefix"/share/man/man1/*.1; do
  [ -x "$prefix/bin/$(basename "$page" .1)" ] || fail "manual page $(basename "$page") for no installed program"
done

[ "$failures" -eq 0 ] || exit 1
echo "$pages programs installed, each with a manual page that formats without a warning"
