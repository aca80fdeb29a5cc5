#!/usr/bin/env bash
# Runs gridmean on a large record table in chunks, side by side, and puts the
# outputs back together in input order, as one run would have written them.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: gridmean-split.sh [OPTION]... [RECORDS]
Split the record table RECORDS (standard input when absent or -) into chunks,
run gridmean on each chunk in its own folder, which links the 108 monthly
files, and put the outputs back together in input order: the summary table
on standard output and the series files in the output folder, as a single
run of gridmean in the data folder would have written them. When a chunk
stops or fails, the chunks before it and its own output are kept, its
standard error is passed on and its exit status is the script's, again as
in a single run.

Options:
  -n, --chunks N      number of chunks (default: the number of jobs)
  -j, --jobs J        chunks run at the same time (default: processors)
  -d, --data DIR      folder of the monthly files (default .)
  -o, --out DIR       folder for the series files (default .)
  -g, --gridmean EXE  the gridmean program (default: gridmean on the PATH,
                      else build/gridmean of this repository)
  -r, --runner R      parallel (GNU parallel), xargs or loop (default:
                      parallel when GNU parallel is installed, else xargs)
  -w, --work DIR      work folder for the chunks (default: a new temporary
                      folder, removed at the end); must be new or empty
  -k, --keep          keep the work folder
  -h, --help          show this text and exit

The three steps can also be run one by one, for a cluster's job array:
  --split-only        split RECORDS into --work (needs -w) and print the
                      number of chunks
  --run-chunk K       run chunk K (1 to the number of chunks) of --work
  --merge-only        put the outputs of --work together
EOF
}

die() {
  echo "gridmean-split.sh: $*" >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")

chunks='' jobs='' data=. out=. gridmean='' runner='' work='' keep=0 mode=all chunk=''
records=-
while [ $# -gt 0 ]; do
  case $1 in
    -n|--chunks) chunks=${2?}; shift 2 ;;
    -j|--jobs) jobs=${2?}; shift 2 ;;
    -d|--data) data=${2?}; shift 2 ;;
    -o|--out) out=${2?}; shift 2 ;;
    -g|--gridmean) gridmean=${2?}; shift 2 ;;
    -r|--runner) runner=${2?}; shift 2 ;;
    -w|--work) work=${2?}; shift 2 ;;
    -k|--keep) keep=1; shift ;;
    --split-only) mode=split; shift ;;
    --merge-only) mode=merge; shift ;;
    --run-chunk) mode=run; chunk=${2?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; [ $# -gt 0 ] && { records=$1; shift; }; break ;;
    -) records=-; shift ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) records=$1; shift ;;
  esac
done
[ $# -eq 0 ] || die "one record table at most"

positive() { [[ $1 =~ ^[1-9][0-9]*$ ]] || die "$2 must be a whole number from 1: '$1'"; }
processors=$(nproc 2>/dev/null || echo 1)
[ -n "$jobs" ] || jobs=$processors
positive "$jobs" --jobs
[ -n "$chunks" ] || chunks=$jobs
positive "$chunks" --chunks

# The gridmean program as an absolute path (chunks run in their own folders).
find_gridmean() {
  if [ -z "$gridmean" ]; then
    gridmean=$(command -v gridmean || echo "$here/../build/gridmean")
  fi
  case $gridmean in
    */*) [ -d "$(dirname "$gridmean")" ] && gridmean=$(cd "$(dirname "$gridmean")" && pwd)/${gridmean##*/} ;;
    *) gridmean=$(command -v "$gridmean" || true) ;;
  esac
  [ -n "$gridmean" ] && [ -x "$gridmean" ] || die "cannot run gridmean (${gridmean:-not found}); see --gridmean"
}

# The chunk's name, in the variable name.
chunk_name() { printf -v name 'chunk-%04d' "$1"; }

# ------------------------------------------------------------------ split

# Copies the table into the work folder and cuts it into chunks of whole
# lines, each with the header line. Prints the number of chunks.
split_table() {
  [ -d "$data" ] || die "no data folder $data"
  local data_abs
  data_abs=$(cd "$data" && pwd)
  if [ "$records" = - ]; then
    cat > "$work/table"
  else
    [ -f "$records" ] || die "no record table $records"
    cp -- "$records" "$work/table"
  fi
  # The header is the first line; a table whose lines end with a lone CR is
  # one line to this split and becomes a single chunk.
  head -n 1 "$work/table" > "$work/header"
  tail -n +2 "$work/table" > "$work/body"
  rm -f "$work/table"
  mkdir "$work/parts"
  if [ -s "$work/body" ]; then
    split -n "l/$chunks" -a 6 -d "$work/body" "$work/parts/"
  fi
  rm -f "$work/body"

  local n=0 part dir f name
  for part in "$work"/parts/*; do
    [ -e "$part" ] || continue
    [ -s "$part" ] || continue
    n=$((n + 1))
    chunk_name "$n"
    cat "$work/header" "$part" > "$work/$name.in"
  done
  if [ "$n" -eq 0 ]; then  # a header alone, or nothing at all
    n=1
    chunk_name 1
    cp "$work/header" "$work/$name.in"
  fi
  rm -rf "$work/parts" "$work/header"

  local -a monthly=()
  for f in "$data_abs"/PM_Jorv_*1KM.[0-9][0-9][0-9][0-9][0-9][0-9].csv; do
    [ -e "$f" ] && monthly+=("$f")
  done
  for ((k = 1; k <= n; k++)); do
    chunk_name "$k"
    dir=$work/$name
    mkdir "$dir"
    [ ${#monthly[@]} -eq 0 ] || ln -s "${monthly[@]}" "$dir/"
  done
  echo "$n" > "$work/chunks"
  echo "$n"
}

# ------------------------------------------------------------------ run

# Runs gridmean in the chunk's folder; the series files land there, the
# standard output, error and exit status beside it.
run_chunk() {
  local k=$1 name status=0
  chunk_name "$k"
  [ -d "$work/$name" ] || die "no chunk $k in $work"
  (cd "$work/$name" && exec "$gridmean" < "../$name.in" > "../$name.out" 2> "../$name.err") || status=$?
  echo "$status" > "$work/$name.status"
}

run_all() {
  local n=$1
  if [ -z "$runner" ]; then
    if parallel --version 2>/dev/null | grep -q 'GNU parallel'; then runner=parallel; else runner=xargs; fi
  fi
  case $runner in
    parallel)
      seq 1 "$n" | parallel --will-cite -j "$jobs" \
        bash "$self" --work "$work" --gridmean "$gridmean" --run-chunk '{}' ;;
    xargs)
      seq 1 "$n" | xargs -P "$jobs" -I '{}' \
        bash "$self" --work "$work" --gridmean "$gridmean" --run-chunk '{}' ;;
    loop)
      for ((k = 1; k <= n; k++)); do run_chunk "$k"; done ;;
    *) die "unknown runner $runner (parallel, xargs or loop)" ;;
  esac
}

# ------------------------------------------------------------------ merge

# Chunk 1 gives the load's lines, the summary header and the series headers;
# every later chunk adds what follows them. The merge ends after the first
# chunk that did not end normally (an exit status other than 0, or anything
# on standard error: a stop), as the single run would have ended there.
merge() {
  local n k name status f base header_at
  read -r n < "$work/chunks"
  mkdir -p "$out"
  local -a series=()
  shopt -s nullglob dotglob
  for ((k = 1; k <= n; k++)); do
    chunk_name "$k"
    [ -f "$work/$name.status" ] || die "chunk $k has not run"
    read -r status < "$work/$name.status"
    if [ "$k" -eq 1 ]; then
      cat "$work/$name.out"
      for f in "$work/$name"/*; do
        [ -L "$f" ] && continue
        [ -f "$f" ] || continue
        base=${f##*/}
        series+=("$base")
        cat "$f" > "$out/$base"
      done
    else
      header_at=$(grep -n -m 1 -a '^idnumber,' "$work/$name.out" | cut -d: -f1 || true)
      if [ -n "$header_at" ]; then
        tail -n "+$((header_at + 1))" "$work/$name.out"
      fi
      for base in "${series[@]}"; do
        if [ -f "$work/$name/$base" ]; then
          tail -n +2 "$work/$name/$base" >> "$out/$base"
        fi
      done
    fi
    if [ "$status" -ne 0 ] || [ -s "$work/$name.err" ]; then
      cat "$work/$name.err" >&2
      return "$status"
    fi
  done
  return 0
}

# ------------------------------------------------------------------ main

case $mode in
  run)
    [ -n "$work" ] || die "--run-chunk needs --work"
    positive "$chunk" --run-chunk
    work=$(cd "$work" && pwd)
    find_gridmean
    run_chunk "$chunk"
    exit 0 ;;
  merge)
    [ -n "$work" ] || die "--merge-only needs --work"
    [ -f "$work/chunks" ] || die "$work holds no split table"
    work=$(cd "$work" && pwd)
    status=0
    merge || status=$?
    exit "$status" ;;
esac

[ "$mode" = split ] || find_gridmean
created=0
if [ -z "$work" ]; then
  [ "$mode" = all ] || die "--split-only needs --work"
  work=$(mktemp -d "${TMPDIR:-/tmp}/gridmean-split.XXXXXX")
  created=1
else
  mkdir -p "$work"
  [ -z "$(ls -A "$work")" ] || die "work folder $work is not empty"
fi
work=$(cd "$work" && pwd)
if [ "$created" -eq 1 ] && [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi

if [ "$mode" = split ]; then
  split_table
  exit 0
fi

n=$(split_table)
run_all "$n"
status=0
merge || status=$?
exit "$status"
