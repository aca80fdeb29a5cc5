#!/usr/bin/env bash
# Runs shellcheck, at its default severity, on every shell script of the
# repository: every file ending in .sh or .bash, and every other file whose
# first line starts it with sh, bash, dash or ksh (such as .ci/run).
#
#   check_scripts.sh ROOT
#
# In a git checkout the files are those git tracks or would track (untracked
# files that are not ignored count, so a new script is checked before it is
# added); elsewhere every file below ROOT outside the build folders. Exits 1
# when shellcheck finds anything, 77 (skipped) when shellcheck is missing.
set -euo pipefail
root=${1:?usage: check_scripts.sh ROOT}
cd "$root"

if ! command -v shellcheck >/dev/null; then
  echo "shellcheck is not installed (Debian: apt-get install shellcheck); scripts not checked"
  exit 77
fi

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -name .git -o -name 'build*' -o -name demo \) -prune -o -type f -print0
  fi
}

scripts=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue  # listed by git but deleted in the working tree
  case "$file" in
    *.sh | *.bash) scripts+=("$file") ;;
    *)
      first=$(head -n 1 -- "$file" 2>/dev/null | tr -d '\0') || first=
      if [[ $first =~ ^#!.*(/|[[:space:]])(ba|da|k)?sh([[:space:]]|$) ]]; then
        scripts+=("$file")
      fi
      ;;
  esac
done < <(list_files)

if [ ${#scripts[@]} -eq 0 ]; then
  echo "no shell scripts found below $root"
  exit 1
fi
if shellcheck -- "${scripts[@]}"; then
  echo "shellcheck: ${#scripts[@]} scripts, nothing found"
else
  echo "shellcheck found the above in the ${#scripts[@]} scripts checked"
  exit 1
fi
