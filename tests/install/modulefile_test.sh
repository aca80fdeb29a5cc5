#!/usr/bin/env bash
# The module file that the install writes, loaded as a cluster's users load
# it, with every module system installed here (environment-modules, Lmod):
# after `module use PREFIX/share/modulefiles; module load gridmean/VERSION`
# the installed programs come first on the PATH and their pages in man,
# man still finds the system's pages, and `module unload` takes both back.
#   modulefile_test.sh BUILD_DIR VERSION
# Exit status 77 (skipped) when no module system is installed.
set -uo pipefail
build=$1
version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/gridmean module-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" > "$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
file=$prefix/share/modulefiles/gridmean/$version
[ -f "$file" ] || { echo "FAIL: no module file share/modulefiles/gridmean/$version"; exit 1; }

systems=()
[ -f /usr/share/modules/init/bash ] && systems+=("environment-modules:/usr/share/modules/init/bash")
[ -f /usr/share/lmod/lmod/init/bash ] && systems+=("Lmod:/usr/share/lmod/lmod/init/bash")
if [ ${#systems[@]} -eq 0 ]; then
  echo "no module system is installed (Debian: environment-modules or lmod): module file not loaded"
  exit 77
fi

# Runs in a shell without any module state of the caller; prints one line
# per fact, compared below.
# shellcheck disable=SC2016  # expanded by the inner shell
probe='
  source "$1" || exit 1
  module use "$2/share/modulefiles" && module load "gridmean/$3" || exit 1
  echo "gridmean=$(command -v gridmean)"
  echo "page=$(man -w gridmean-split 2>&1)"
  echo "system page=$(man -w man > /dev/null 2>&1 && echo found)"
  module unload gridmean
  case ":$PATH:" in *":$2/bin:"*) echo "after unload=on PATH" ;; *) echo "after unload=gone" ;; esac
'
for entry in "${systems[@]}"; do
  name=${entry%%:*}
  init=${entry#*:}
  out=$(env -u MODULEPATH -u LOADEDMODULES -u _LMFILES_ -u MODULESHOME -u MANPATH -u LMOD_CMD \
    bash --norc --noprofile -c "$probe" probe "$init" "$prefix" "$version" 2>&1) ||
    { fail "$name: module load gridmean/$version failed: $out"; continue; }
  want="gridmean=$prefix/bin/gridmean
page=$prefix/share/man/man1/gridmean-split.1
system page=found
after unload=gone"
  if [ "$out" = "$want" ]; then
    echo "$name: loaded and unloaded"
  else
    fail "$name: got
$out
  instead of
$want"
  fi
done

[ "$failures" -eq 0 ] || exit 1
