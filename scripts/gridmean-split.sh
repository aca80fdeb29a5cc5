#!/usr/bin/env bash
# Runs gridmean on a large record table in chunks, side by side, and puts the
# outputs back together in input order, as one run would have written them.
#
# A chunk is a byte range of the table that starts and ends on a line end;
# each chunk's gridmean reads the table's header line and then its range,
# straight from the table, through a pipe. The merge runs beside the chunks:
# it moves the first chunk's series files into place when it ends, and
# appends each later chunk's lines with large-block copies while that chunk
# still writes them.
set -euo pipefail
# Byte offsets and lengths throughout, whatever the user's locale.
export LC_ALL=C

prog=${0##*/}

usage() {
  cat <<EOF
Usage: $prog [OPTION]... [RECORDS]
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
  -j, --jobs J        chunks run at the same time (default: processors; with
                      --slurm: no limit)
  -d, --data DIR      folder of the monthly files (default .)
  -o, --out DIR       folder for the series files (default .)
  -g, --gridmean EXE  the gridmean program (default: gridmean beside this
                      script, else on the PATH, else build/gridmean of this
                      repository)
  -r, --runner R      xargs, parallel (GNU parallel) or loop (default:
                      xargs)
  -w, --work DIR      work folder for the chunks (default: a new temporary
                      folder, removed at the end); must be new or empty
  -k, --keep          keep the work folder
  -h, --help          show this text and exit

On a Slurm cluster (the work, data and output folders and the programs must
be seen at the same paths by every node):
  --slurm             split RECORDS into --work (required), submit one job
                      array that runs the chunks (at most --jobs at once) and
                      one merge job that runs after all of them; the summary
                      table goes to --summary
  --summary FILE      the summary table of --slurm and --merge-only (default
                      with --slurm: OUT/summary.csv, else standard output)
  --wait              wait for the merge job, pass on its standard error and
                      exit with its status (without it: print the job ids)
  --partition P, --time T, --account A
                      passed to sbatch as --partition, --time, --account
  --sbatch ARG        one more sbatch argument (repeatable), e.g. --mem=2G

The three steps can also be run one by one, for another scheduler:
  --split-only        split RECORDS into --work (needs -w) and print the
                      number of chunks
  --run-chunk K       run chunk K (1 to the number of chunks) of --work
  --merge-only        put the outputs of --work together
EOF
}

die() {
  echo "$prog: $*" >&2
  exit 2
}

# An absolute form of a path, without a subshell (a name may end in a line
# feed, which a command substitution would drop).
absolute() {  # VAR PATH
  case $2 in
    /*) printf -v "$1" '%s' "$2" ;;
    *) printf -v "$1" '%s/%s' "$PWD" "$2" ;;
  esac
}

absolute self "$0"

chunks='' jobs='' data=. out=. gridmean='' runner='' work='' keep=0 mode=all chunk=''
summary='' wait_merge=0
sbatch_args=()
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
    --slurm) mode=slurm; shift ;;
    --summary) summary=${2?}; shift 2 ;;
    --wait) wait_merge=1; shift ;;
    --partition|--time|--account) sbatch_args+=("$1=${2?}"); shift 2 ;;
    --sbatch) sbatch_args+=("${2?}"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; [ $# -gt 0 ] && { records=$1; shift; }; break ;;
    -) records=-; shift ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) records=$1; shift ;;
  esac
done
[ $# -eq 0 ] || die "one record table at most"

positive() { [[ $1 =~ ^[1-9][0-9]*$ ]] || die "$2 must be a whole number from 1: '$1'"; }
if [ "$mode" != run ] && [ "$mode" != merge ]; then
  processors=$(nproc 2>/dev/null || echo 1)
  if [ -z "$jobs" ] && [ "$mode" != slurm ]; then jobs=$processors; fi
  [ -z "$jobs" ] || positive "$jobs" --jobs
  [ -n "$chunks" ] || chunks=${jobs:-$processors}
  positive "$chunks" --chunks
fi

# The gridmean program as an absolute path (chunks run in their own folders).
find_gridmean() {
  if [ -z "$gridmean" ]; then
    if [ -x "${self%/*}/gridmean" ]; then  # installed beside it
      gridmean=${self%/*}/gridmean
    else
      gridmean=$(command -v gridmean || echo "${self%/*}/../build/gridmean")
    fi
  fi
  case $gridmean in
    */*) absolute gridmean "$gridmean" ;;
    *) gridmean=$(command -v -- "$gridmean" || true) ;;
  esac
  [ -n "$gridmean" ] && [ -f "$gridmean" ] && [ -x "$gridmean" ] ||
    die "cannot run gridmean (${gridmean:-not found}); see --gridmean"
}

# The chunk's name, in the variable name.
chunk_name() { printf -v name 'chunk-%04d' "$1"; }

# The two bytes at an offset of a file as hex digits, in the variables b1
# and b2 (empty past the end).
bytes_at() {  # FILE OFFSET
  b1='' b2=''
  read -r b1 b2 < <(od -An -tx1 -j "$2" -N 2 -- "$1") || true
}

# ------------------------------------------------------------------ split

# Finds the chunks of $work/table: the header line, then the body cut into
# $chunks ranges of whole lines, the first $first percent of the size of
# each of the others, each ending on a line feed (a line start for gridmean
# whatever the line ends: LF, CR LF or lone CR). Writes $work/layout (the header's length, then one line
# "START END" per chunk) and sets n, the number of chunks.
find_chunks() {
  local table=$work/table size hsize=0 p b t i start b1 b2
  size=$(stat -L -c %s -- "$table")
  # The header ends at the first CR, LF or CR LF. A table without a line end
  # in its first 64 KiB is not cut: it runs as one chunk.
  if [ "$size" -gt 0 ]; then
    p=$(set +o pipefail; head -c 65536 -- "$table" | tr '\r' '\n' | head -n 1 | wc -c)
    bytes_at "$table" "$((p - 1))"
    case $b1 in
      0a) hsize=$p ;;
      0d) hsize=$p; [ "$b2" != 0a ] || hsize=$((p + 1)) ;;
    esac
  fi
  local -a ends=()
  start=$hsize
  if [ "$hsize" -gt 0 ]; then
    for ((i = 1; i < chunks && start < size; i++)); do
      t=$((hsize + (size - hsize) * (first + (i - 1) * 100) / (first + (chunks - 1) * 100)))
      [ "$t" -gt "$start" ] || continue
      # The end of the line that holds byte t - 1.
      b=$(set +o pipefail; tail -c "+$t" -- "$table" | head -n 1 | wc -c)
      b=$((t - 1 + b))
      ends+=("$b")
      start=$b
    done
  fi
  [ "$start" -ge "$size" ] || ends+=("$size")
  [ ${#ends[@]} -gt 0 ] || ends=("$size")  # a header alone, or nothing at all
  {
    echo "$hsize"
    start=$hsize
    for b in "${ends[@]}"; do
      echo "$start $b"
      start=$b
    done
  } > "$work/layout"
  n=${#ends[@]}
}

# Makes $work/table (a link to the record table, or a copy of it when it is
# read from standard input or COPY is 1), the chunk
# folders with links to the monthly files, and $work/chunks.
split_table() {  # COPY
  local copy=$1 k f dir name data_abs
  [ -d "$data" ] || die "no data folder $data"
  absolute data_abs "$data"
  if [ "$records" = - ]; then
    cat > "$work/table" || die "cannot read the record table from standard input"
  elif [ -p "$records" ] || [ -c "$records" ]; then
    # A pipe (a named one, or <(...)) can be read once: it is saved.
    cat -- "$records" > "$work/table" || die "cannot read the record table $records"
  else
    [ -f "$records" ] || die "no record table $records"
    if [ "$copy" -eq 1 ]; then
      cp -- "$records" "$work/table" || die "cannot copy $records into $work"
    else
      absolute f "$records"
      ln -s -- "$f" "$work/table"
    fi
  fi
  find_chunks

  local -a monthly=()
  for f in "$data_abs"/PM_Jorv_*1KM.[0-9][0-9][0-9][0-9][0-9][0-9].csv; do
    [ -e "$f" ] && monthly+=("$f")
  done
  for ((k = 1; k <= n; k++)); do
    chunk_name "$k"
    dir=$work/$name
    mkdir -- "$dir"
    [ ${#monthly[@]} -eq 0 ] || ln -s -- "${monthly[@]}" "$dir/"
  done
  echo "$n" > "$work/chunks"
}

# ------------------------------------------------------------------ run

# Runs gridmean in the chunk's folder on the header and the chunk's range of
# the table; the series files land there, the standard output, error and
# exit status beside it.
run_chunk() {
  local k=$1 i name hsize range start end status feed
  chunk_name "$k"
  [ -d "$work/$name" ] || die "no chunk $k in $work"
  { read -r hsize; for ((i = 1; i < k; i++)); do read -r range; done; read -r start end; } < "$work/layout" ||
    die "no chunk $k in $work/layout"
  # The chunk's pid while it runs: GNU parallel gives each chunk a process
  # group of its own, which an interrupt stops by this pid.
  echo "$BASHPID" > "$work/$name.pid"
  (
    set +e +o pipefail
    cd -- "$work/$name" || exit 2
    {
      head -c "$hsize" ../table &&
        dd if=../table iflag=skip_bytes,count_bytes skip="$start" count="$((end - start))" bs=4M status=none
    } 2> "../$name.feed" | "$gridmean" > "../$name.out" 2> "../$name.err"
    feed=${PIPESTATUS[0]} status=${PIPESTATUS[1]}
    # A table that could not be read to the chunk's end is a failure of the
    # chunk, unless gridmean ended before it (a stop or a failure of its own).
    if [ "$feed" -ne 0 ] && [ "$status" -eq 0 ] && [ ! -s "../$name.err" ]; then
      { echo "$prog: cannot read chunk $k of the record table:"; cat "../$name.feed"; } > "../$name.err"
      status=2
    fi
    echo "$status" > "../$name.status"
  )
  rm -f -- "$work/$name.pid"
}

# The process group of the runner, while it runs.
workers=''

run_all() {
  [ -n "$runner" ] || runner=xargs
  # Paths reach the chunks as arguments or through the environment, never as
  # shell text: GNU parallel joins its command into one, so it gets them from
  # the environment.
  export GRIDMEAN_SPLIT_SELF=$self GRIDMEAN_SPLIT_WORK=$work GRIDMEAN_SPLIT_GRIDMEAN=$gridmean
  # The runner gets a process group of its own, so that an interrupt can
  # stop it and every chunk it started: one background job, whose pid is
  # the group's.
  seq 1 "$n" > "$work/numbers"
  case $runner in
    parallel|xargs|loop) ;;
    *) die "unknown runner $runner (parallel, xargs or loop)" ;;
  esac
  # The runner notes its end in $work/ran: the merge, which runs beside it,
  # then knows that a chunk without a status will never have one.
  set -m
  (
    case $runner in
      parallel)
        parallel --will-cite -q -j "$jobs" bash -c \
          'exec bash "$GRIDMEAN_SPLIT_SELF" --work "$GRIDMEAN_SPLIT_WORK" --gridmean "$GRIDMEAN_SPLIT_GRIDMEAN" --run-chunk "$1"' \
          gridmean-split < "$work/numbers"
        ;;
      xargs)
        xargs -n 1 -P "$jobs" bash "$self" --work "$work" --gridmean "$gridmean" --run-chunk < "$work/numbers"
        ;;
      loop)
        for ((k = 1; k <= n; k++)); do run_chunk "$k"; done
        ;;
    esac
    : > "$work/ran"
  ) &
  workers=$!
  set +m
}

# Stops the runner and its chunks and waits until they are gone: the
# runner's process group, and the group (or else the process) of every chunk
# that is still running.
stop_workers() {
  [ -n "$workers" ] || return 0
  local i signal=TERM f p alive
  for ((i = 0; i < 100; i++)); do
    [ "$i" -lt 80 ] || signal=KILL
    alive=0
    if kill -0 -- "-$workers" 2>/dev/null; then
      alive=1
      kill "-$signal" -- "-$workers" 2>/dev/null || true
    fi
    for f in "$work"/chunk-*.pid; do
      [ -f "$f" ] || continue
      read -r p < "$f" 2>/dev/null || continue
      [ -n "$p" ] || continue
      kill -0 -- "-$p" 2>/dev/null || kill -0 "$p" 2>/dev/null || continue
      alive=1
      kill "-$signal" -- "-$p" 2>/dev/null || kill "-$signal" "$p" 2>/dev/null || true
    done
    [ "$alive" -eq 1 ] || break
    sleep 0.1
  done
  wait "$workers" 2>/dev/null || true
  workers=''
}

# ------------------------------------------------------------------ merge

# Copies a file without its first COUNT bytes to standard output. The
# input is positioned by dd and copied by cat, which lets the kernel copy
# between files (copy_file_range) where it can.
append_from() {  # FILE COUNT
  { dd iflag=skip_bytes skip="$2" count=0 of=/dev/null status=none && cat; } < "$1"
}

# Appends a file from byte FROM on to the file TARGET and sets the variable
# grown to the number of bytes appended (the file may be growing: it is
# copied up to wherever its end is now). TARGET is opened without O_APPEND
# and positioned at its end, as the kernel copies only into such a file.
append_to() {  # FILE FROM TARGET
  local before after
  before=$(stat -c %s -- "$3") || return 1
  { dd if=/dev/null oflag=seek_bytes seek="$before" count=0 conv=notrunc status=none &&
      append_from "$1" "$2"; } 1<> "$3" || return 1
  after=$(stat -c %s -- "$3") || return 1
  grown=$((after - before))
}

# A pause of SECONDS without starting a process (the merge looks at the
# chunks several times a second): a read that waits for a line that never
# comes, on a pipe whose both ends this shell holds.
nap() {  # SECONDS
  if [ -z "${nap_fd:-}" ]; then
    { exec {nap_fd}<> <(:); } 2> /dev/null || nap_fd=none
  fi
  if [ "$nap_fd" = none ]; then
    sleep "$1"
  else
    read -r -t "$1" -u "$nap_fd" _ || true
  fi
}

# Whether the runner has ended: it notes its end in $work/ran, and a runner
# that could not even do that is gone from the process table. A chunk that
# has no status by then never ran to its end.
runner_ended() {
  [ -f "$work/ran" ] || { [ -n "$workers" ] && ! kill -0 "$workers" 2> /dev/null; }
}

# Waits until chunk K has ended (its status file is there).
wait_for_chunk() {  # K
  local name
  chunk_name "$1"
  while [ ! -f "$work/$name.status" ]; do
    ! runner_ended || [ -f "$work/$name.status" ] || die "chunk $1 has not run"
    nap 0.1
  done
}

# The byte just after the summary header ("idnumber,...") of a summary
# table, in the variable at; empty when there is none.
after_summary_header() {  # FILE
  local line
  at=''
  line=$(LC_ALL=C grep -a -b -m 1 '^idnumber,' -- "$1" || true)
  [ -n "$line" ] || return 0
  at=${line%%:*}
  line=${line#*:}
  at=$((at + ${#line} + 1))
}

# Puts chunk K (K > 1) after the merged ones: the rows of its summary table
# after the header, and the lines of its series files after their header.
# Its files are taken as they grow while it runs, so that little is left to
# copy when it ends. What chunk K writes first (the load's lines and the
# summary header; a series file's header) is the same as chunk 1 wrote: the
# same monthly files, the same record header. Each file is taken from the
# end of that prefix once chunk K has written it in full; a prefix that
# differs (a monthly file changed between the loads) is cut where a merge
# of finished chunks would cut it: after the summary header, after the
# first line.
follow_chunk() {  # K
  local k=$1 name ended i f size skip copy
  chunk_name "$k"
  # Per file: 0 is the summary table, i > 0 the series file series[i-1].
  # taken[i] is the next byte to take, -1 while the prefix is not yet
  # written, -2 when the prefix differs (the cut is found at the chunk's end).
  local -a files=("$work/$name.out") refs=("$work/chunk-0001.out") skips=("$summary_skip") taken=(-1)
  for i in "${!series[@]}"; do
    files+=("$work/$name/${series[i]}")
    refs+=("$out/${series[i]}")
    skips+=("${series_skip[i]}")
    taken+=(-1)
  done
  while :; do
    # Whether the chunk has ended is read before its files are taken: a
    # pass that begins after its end takes everything, and is the last.
    ended=0
    if [ -f "$work/$name.status" ]; then
      ended=1
    elif runner_ended; then
      [ -f "$work/$name.status" ] && ended=1 || die "chunk $k has not run"
    fi
    for i in "${!files[@]}"; do
      f=${files[i]}
      [ -f "$f" ] || continue
      if [ "${taken[i]}" -eq -1 ]; then
        skip=${skips[i]}
        size=$(stat -c %s -- "$f") || die "cannot read $f"
        if [ -z "$skip" ]; then
          taken[i]=-2  # chunk 1 wrote no summary header
        elif [ "$size" -ge "$skip" ]; then
          if cmp -s -n "$skip" -- "${refs[i]}" "$f"; then taken[i]=$skip; else taken[i]=-2; fi
        elif [ "$ended" -eq 1 ]; then
          taken[i]=-2  # shorter than chunk 1's prefix
        else
          continue
        fi
      fi
      if [ "${taken[i]}" -eq -2 ]; then
        [ "$ended" -eq 1 ] || continue
        if [ "$i" -eq 0 ]; then
          after_summary_header "$f"
          [ -n "$at" ] || continue
          taken[i]=$at
        else
          taken[i]=$(head -n 1 -- "$f" | wc -c)
        fi
      fi
      if [ "$i" -eq 0 ]; then
        size=$(stat -c %s -- "$f") || die "cannot read $f"
        [ "$size" -gt "${taken[i]}" ] || continue
        copy=$((size - taken[i]))
        dd if="$f" iflag=skip_bytes,count_bytes skip="${taken[i]}" count="$copy" bs=4M status=none ||
          die "cannot write the summary table"
        taken[i]=$size
      else
        append_to "$f" "${taken[i]}" "$out/${series[i - 1]}" || die "cannot append to $out/${series[i - 1]}"
        taken[i]=$((taken[i] + grown))
      fi
    done
    [ "$ended" -eq 0 ] || break
    nap 0.2
  done
  # The chunk's series files are gone once appended: a merge runs once.
  for f in "${files[@]:1}"; do rm -f -- "$f"; done
}

# Refuses a series file that would land on the file behind a standard
# stream or on the record table, as a single run of gridmean refuses it:
# nothing of the merge is written then. Only regular files and named pipes
# count, as for gridmean (a series file linked to /dev/null is written).
refuse_own_file() {  # PATH
  local stream
  [ -f "$1" ] || [ -p "$1" ] || return 0
  for stream in input:/dev/stdin output:/dev/stdout error:/dev/stderr; do
    [ ! "$1" -ef "${stream#*:}" ] || die "cannot write the series file $1: it is the file behind standard ${stream%%:*}"
  done
  [ ! "$1" -ef "$work/table" ] || die "cannot write the series file $1: it is the record table"
}

# Chunk 1 gives the load's lines, the summary header and the series headers;
# every later chunk adds what follows them. The merge ends after the first
# chunk that did not end normally (an exit status other than 0, or anything
# on standard error: a stop), as the single run would have ended there.
# With FOLLOW 1 the chunks are still running: each is merged as it ends,
# and a later one is followed while it runs. Chunk 1's series files are
# moved into the output folder.
merge() {  # FOLLOW
  local follow=$1 n k name status f base
  read -r n < "$work/chunks"
  if [ "$follow" -eq 0 ]; then
    for ((k = 1; k <= n; k++)); do
      chunk_name "$k"
      [ -f "$work/$name.status" ] || die "chunk $k has not run"
    done
  fi
  mkdir -p -- "$out"
  series=() series_skip=() summary_skip=''
  shopt -s nullglob dotglob
  for ((k = 1; k <= n; k++)); do
    chunk_name "$k"
    if [ "$k" -eq 1 ]; then
      wait_for_chunk 1
      for f in "$work/$name"/*; do
        [ -L "$f" ] || [ ! -f "$f" ] || refuse_own_file "$out/${f##*/}"
      done
      append_from "$work/$name.out" 0 || die "cannot write the summary table"
      after_summary_header "$work/$name.out"
      summary_skip=$at
      for f in "$work/$name"/*; do
        [ -L "$f" ] && continue
        [ -f "$f" ] || continue
        base=${f##*/}
        series+=("$base")
        series_skip+=("$(head -n 1 -- "$f" | wc -c)")
        mv -f -- "$f" "$out/$base" || die "cannot move $base into $out"
      done
    else
      follow_chunk "$k"
    fi
    read -r status < "$work/$name.status"
    if [ "$status" -ne 0 ] || [ -s "$work/$name.err" ]; then
      cat -- "$work/$name.err" >&2
      return "$status"
    fi
  done
  return 0
}

# ------------------------------------------------------------------ slurm

# Submits the chunks as one job array and the merge as one job after it.
slurm_submit() {
  command -v sbatch > /dev/null || die "--slurm: sbatch not found (is this a Slurm cluster?)"
  local q_self q_work q_gridmean q_out q_summary array_id merge_id err
  printf -v q_self '%q' "$self"
  printf -v q_work '%q' "$work"
  printf -v q_gridmean '%q' "$gridmean"
  printf -v q_out '%q' "$out"
  printf -v q_summary '%q' "$summary"
  cat > "$work/chunk.sbatch" <<EOF
#!/bin/bash
# One chunk of a gridmean-split run (the array task number is the chunk).
exec bash $q_self --run-chunk "\$SLURM_ARRAY_TASK_ID" --work $q_work --gridmean $q_gridmean
EOF
  cat > "$work/merge.sbatch" <<EOF
#!/bin/bash
# The merge of a gridmean-split run: the summary table to its file, the
# standard error and exit status beside the chunks.
bash $q_self --merge-only --work $q_work --out $q_out --summary $q_summary 2> $q_work/merge.err
status=\$?
cat $q_work/merge.err >&2
echo "\$status" > $q_work/merge.status
exit "\$status"
EOF
  local array=1-$n
  [ -z "$jobs" ] || array+=%$jobs
  if ! array_id=$(sbatch --parsable --array="$array" --job-name=gridmean-chunks --chdir="$work" \
      --output=slurm-chunk-%a.out "${sbatch_args[@]}" "$work/chunk.sbatch" 2> "$work/sbatch.err"); then
    err=$(cat "$work/sbatch.err")
    die "sbatch refused the chunk array: $err"
  fi
  array_id=${array_id%%;*}
  submitted=$array_id
  if ! merge_id=$(sbatch --parsable --dependency=afterany:"$array_id" --job-name=gridmean-merge \
      --chdir="$work" --output=slurm-merge.out "${sbatch_args[@]}" "$work/merge.sbatch" 2> "$work/sbatch.err"); then
    err=$(cat "$work/sbatch.err")
    scancel "$array_id" 2>/dev/null || true
    die "sbatch refused the merge job (the chunk array $array_id is cancelled): $err"
  fi
  merge_id=${merge_id%%;*}
  submitted="$array_id $merge_id"
  if [ "$wait_merge" -eq 0 ]; then
    echo "chunks: job array $array_id ($n tasks); merge: job $merge_id"
    echo "follow: squeue -j $array_id,$merge_id"
    if command -v sacct > /dev/null; then echo "after:  sacct -j $array_id,$merge_id"; fi
    echo "summary: $summary"
    echo "merge status: $work/merge.status, its standard error: $work/merge.err"
    submitted=''
    return 0
  fi
  # Waits for the merge: its status file, or its leaving the queue without one.
  local gone=0
  while [ ! -f "$work/merge.status" ]; do
    if [ -z "$(squeue -h -j "$merge_id" -t PD,R,CG,CF,S,RQ,RS,RF,SO,ST 2>/dev/null)" ]; then
      gone=$((gone + 1))
      # A shared folder may show the file a little later.
      [ "$gone" -lt 10 ] || die "the merge job $merge_id ended without a status (see $work/slurm-merge.out)"
    fi
    sleep 1 & wait $! || true
  done
  submitted=''
  local merge_status
  read -r merge_status < "$work/merge.status"
  [ ! -f "$work/merge.err" ] || cat -- "$work/merge.err" >&2
  exit "$merge_status"
}

# ------------------------------------------------------------------ main

case $mode in
  run)
    [ -n "$work" ] || die "--run-chunk needs --work"
    positive "$chunk" --run-chunk
    absolute work "$work"
    find_gridmean
    run_chunk "$chunk"
    exit 0 ;;
  merge)
    [ -n "$work" ] || die "--merge-only needs --work"
    [ -f "$work/chunks" ] || die "$work holds no split table"
    absolute work "$work"
    if [ -n "$summary" ]; then exec > "$summary" || die "cannot write the summary table $summary"; fi
    status=0
    merge 0 || status=$?
    exit "$status" ;;
esac

if [ "$mode" = slurm ]; then
  [ -n "$work" ] || die "--slurm needs --work, a folder that every node sees"
  absolute out "$out"
  [ -n "$summary" ] || summary=$out/summary.csv
  absolute summary "$summary"
  [ ! -d "$summary" ] || die "--summary $summary is a folder"
  mkdir -p -- "$out" "${summary%/*}" || die "cannot make the output folder $out"
  if [ "$records" != - ] && [ -e "$summary" ] && [ "$summary" -ef "$records" ]; then
    die "--summary $summary is the record table"
  fi
fi
[ "$mode" = split ] || find_gridmean
created=0
if [ -z "$work" ]; then
  [ "$mode" = all ] || die "--split-only needs --work"
  work=$(mktemp -d "${TMPDIR:-/tmp}/gridmean-split.XXXXXX")
  created=1
else
  mkdir -p -- "$work"
  [ -z "$(ls -A -- "$work")" ] || die "work folder $work is not empty"
fi
absolute work "$work"

# At every end: a temporary work folder is removed (after the chunks have
# stopped). An interrupt stops the chunks (or cancels the submitted jobs)
# first and ends the script with the signal.
submitted=''
first=100
cleanup() {
  stop_workers
  if [ "$created" -eq 1 ] && [ "$keep" -eq 0 ]; then rm -rf -- "$work"; fi
}
on_signal() {
  trap '' INT TERM HUP
  stop_workers
  # shellcheck disable=SC2086
  [ -z "$submitted" ] || scancel $submitted 2>/dev/null || true
  cleanup
  trap - "$1" EXIT
  kill -s "$1" "$$"
}
trap cleanup EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

case $mode in
  split)
    split_table 1
    echo "$n"
    exit 0 ;;
  slurm)
    split_table 1
    slurm_submit
    exit 0 ;;
esac

# The first chunk is made a little smaller than the others: it ends first,
# and the merge follows the second one on the processor it leaves, so that
# little of the second is left to copy when it ends. (GRIDMEAN_SPLIT_FIRST,
# the first chunk's size in percent of the others', is there to measure
# this.)
first=${GRIDMEAN_SPLIT_FIRST:-90}
positive "$first" GRIDMEAN_SPLIT_FIRST
split_table 0
run_all
# The merge takes each chunk as it ends. After a chunk that stopped, the
# later ones are of no use: they are stopped.
status=0
merge 1 || status=$?
if [ "$status" -eq 0 ]; then
  wait "$workers" || true
  workers=''
else
  stop_workers
fi
exit "$status"
