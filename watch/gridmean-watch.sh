#!/bin/sh
# gridmean-watch: ends a call's programs once the calling process is gone.
#
# Usage: gridmean-watch CALLER START DONE TARGET...
#
# The R and Python packages start it beside the programs of every call, in
# a session of its own, so that programs whose caller died outright
# (SIGKILL, the OOM killer: no chance to end them itself) do not run on and
# write into its outputs. Every second it reads the caller's /proc entry;
# once the caller has no entry, is a zombie, or its pid names a later
# process (another START: its start time, field 22 of /proc/PID/stat, in
# clock ticks since boot), it ends the targets as an interrupt does:
# SIGTERM, up to 5 seconds to end, then SIGKILL. An entry it cannot read is
# not taken for gone. A target is -GROUP, a process group, or PID/START, a
# process with its start time (so that a pid used again by a later process
# is left alone). It ends by itself, with status 0, once no target runs or
# the file DONE exists (DONE "": none). Status 2: wrong arguments.
set -f
case ${1-} in
--version) echo "gridmean-watch @PROJECT_VERSION@"; exit 0 ;;
-h | --help) sed -n '4,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
number() { case $1 in '' | *[!0-9]*) return 1 ;; esac; }
if [ $# -lt 4 ] || ! number "$1" || ! number "$2"; then
  echo "gridmean-watch: usage: gridmean-watch CALLER START DONE TARGET... (see gridmean-watch --help)" >&2
  exit 2
fi
c=$1 t=$2 d=$3
shift 3
for x in "$@"; do
  case $x in
  -*) number "${x#-}" || bad=$x ;;
  */*) { number "${x%/*}" && number "${x#*/}"; } || bad=$x ;;
  *) bad=$x ;;
  esac
done
if [ -n "${bad-}" ]; then
  echo "gridmean-watch: a target is -GROUP or PID/START, not '$bad'" >&2
  exit 2
fi
# The state and start time of process $1; status 1 where its entry cannot be read.
stat() {
  { read -r s <"/proc/$1/stat"; } 2>/dev/null || return 1
  s=${s##*) }
  # shellcheck disable=SC2086 # split into its fields (no globbing: set -f)
  set -- $s
  state=$1 start=${20}
}
gone() {
  stat "$c" || {
    [ ! -e "/proc/$c" ]
    return
  }
  [ "$state" = Z ] || [ "$state" = X ] || [ "$start" != "$t" ]
}
live() {
  for x in "$@"; do
    case $x in
    -*) kill -0 "$x" 2>/dev/null && return 0 ;;
    *) stat "${x%/*}" && [ "$state" != Z ] && [ "$start" = "${x#*/}" ] && return 0 ;;
    esac
  done
  return 1
}
end() {
  for x in "$@"; do
    case $x in
    -*) kill -"$sig" "$x" 2>/dev/null ;;
    *) stat "${x%/*}" && [ "$start" = "${x#*/}" ] && kill -"$sig" "${x%/*}" 2>/dev/null ;;
    esac
  done
}
while live "$@" && { [ -z "$d" ] || [ ! -e "$d" ]; }; do
  if gone; then
    sig=TERM
    end "$@"
    n=0
    while [ $n -lt 50 ] && live "$@"; do
      sleep 0.1 2>/dev/null || {
        sleep 1
        n=$((n + 9))
      }
      n=$((n + 1))
    done
    sig=KILL
    end "$@"
    exit 0
  fi
  sleep 1
done
exit 0
