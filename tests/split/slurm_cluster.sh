# shellcheck shell=bash
# A private Slurm cluster of several nodes on this one machine, for the
# tests that run gridmean-split --slurm across nodes. Source it from bash:
#
#   . tests/split/slurm_cluster.sh
#   cluster_require            # exit 77 with one line when Slurm is absent
#   cluster_start "$tmp/cluster" 4 || exit 1
#   trap cluster_stop EXIT
#
# One munged with its own key and socket, one slurmctld, and one
# `slurmd -D -N nK` per node; every node is a NodeName line of its own on
# 127.0.0.1 with a port of its own, its spool folder, pid file and log
# DIR/spool/nK, DIR/slurmd.nK.pid and DIR/log/slurmd.nK.log. Every port is a
# free one, the cluster's name is its own (CLUSTER_NAME), and SLURM_CONF is
# exported, so that sbatch, squeue and scontrol of the caller and of its
# jobs talk to this cluster and no other. The daemons are stopped by their
# pids in cluster_stop, and so are the job processes this cluster started.
#
# Settings read by cluster_start (set them before the call):
#   CLUSTER_SLURMD_TIMEOUT  seconds without an answer after which a node is
#                           DOWN and its jobs are requeued (default 300;
#                           the fault tests lower it)
#   CLUSTER_MESSAGE_TIMEOUT seconds an RPC waits for its answer (default 10;
#                           with 5 a frozen node is DOWN sooner)
#   CLUSTER_EXTRA_CONF      more slurm.conf lines
#   CLUSTER_CPUS            processors of each node (default 1: one job at a
#                           time on each)
#
# The faults: cluster_freeze/cluster_thaw NODE (SIGSTOP/SIGCONT of the
# node's slurmd: the node stops answering while its jobs run on),
# cluster_set_state NODE down|drain|resume, cluster_kill_jobs NODE [SIGNAL]
# (the job processes on a node), cluster_crash NODE (the node's slurmd, its
# step daemons and jobs, all with SIGKILL), cluster_restart_slurmd NODE,
# cluster_kill_ctld (SIGKILL) and cluster_start_ctld (the same state folder).

CLUSTER_DIR=''
CLUSTER_NAME=''
CLUSTER_NODES=()
CLUSTER_CTLD_PID=''
CLUSTER_MUNGED_PID=''
declare -A CLUSTER_SLURMD_PID=()
CLUSTER_FROZEN=()

# Exits 77 with one line when the Slurm or munge programs are missing.
cluster_require() {
  local tool missing=()
  for tool in munged slurmctld slurmd sbatch squeue sinfo scancel scontrol; do
    command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: no Slurm cluster can be started here (missing: ${missing[*]}; install slurmctld slurmd slurm-client munge)"
    exit 77
  fi
  case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
}

# A TCP port of the loopback interface that nothing listens on and that
# this cluster has not taken yet, below the system's range of ephemeral
# ports (where any client's connection could take it before a daemon binds).
_cluster_taken=' '
_cluster_free_port() {
  local p low=32768
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || low=32768
  [ "$low" -gt 11000 ] || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    case $_cluster_taken in *" $p "*) continue ;; esac
    (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null && continue
    _cluster_taken+="$p "
    echo "$p"
    return
  done
}

# The last lines of every log of the cluster, for a failure's report.
cluster_logs() {
  local f
  for f in "$CLUSTER_DIR"/log/*; do
    [ -f "$f" ] || continue
    echo "---- ${f##*/}"
    tail -n 20 "$f"
  done
}

# cluster_compare LABEL C [--parts]: the outputs of a cluster run in C (out/,
# split.stdout, split.err, split.status; with --parts, the parts put
# together with --merge-parts first) against the single run's in C
# (single/, single.out, single.err, single.status), byte for byte; each
# difference is a fail() of the caller. Needs $split.
# shellcheck disable=SC2154  # $split is the caller's
cluster_compare() {
  local label=$1 c=$2 parts=${3:-} f name found=0
  if [ -n "$parts" ]; then
    [ ! -e "$c/out/summary.csv" ] || fail "$label: a summary.csv beside the parts"
    "$split" --merge-parts "$c/out" -o "$c/merged" > "$c/merged.csv" || fail "$label: --merge-parts failed"
    mv "$c/merged.csv" "$c/out/summary.csv"
    for f in "$c"/merged/*; do mv "$f" "$c/out/"; done
  fi
  cmp -s "$c/single.out" "$c/out/summary.csv" || fail "$label: summary differs"
  cmp -s "$c/single.err" "$c/split.err" || fail "$label: standard error differs: $(cat "$c/split.err")"
  cmp -s "$c/single.status" "$c/split.status" ||
    fail "$label: exit status $(cat "$c/split.status"), single run $(cat "$c/single.status")"
  [ ! -s "$c/split.stdout" ] || fail "$label: output on standard output: $(cat "$c/split.stdout")"
  for f in "$c"/single/*; do
    [ -L "$f" ] && continue
    name=${f##*/}
    found=$((found + 1))
    cmp -s "$f" "$c/out/$name" || fail "$label: series file $name differs"
  done
  [ "$found" -gt 0 ] || fail "$label: the single run wrote no series file"
}

# cluster_wait_state NODE STATE SECONDS: waits until sinfo shows the node in
# that state (as sinfo's %t prints it: idle, down, drain, alloc, mix; the
# marks after it, such as * for a node that does not answer, are ignored); false when it is not by then.
cluster_wait_state() {
  local node=$1 want=$2 seconds=$3 state='' end
  # Counted in wall time: with its controller gone, one sinfo can take
  # seconds, so each is cut off after 5.
  end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    state=$(timeout 5 sinfo -h -n "$node" -o %t 2> /dev/null)
    state=${state//[^a-z]/}
    [ "$state" = "$want" ] && return 0
    sleep 0.1
  done
  echo "node $node is '$state', not $want, after $seconds s" >&2
  return 1
}

# cluster_start DIR [NODES]: makes DIR (it must be new or empty and its path
# free of blanks: slurm.conf cannot quote), writes the configuration, starts
# the daemons and waits until every node is idle. False, with the logs on
# standard output, when the cluster does not come up.
cluster_start() {
  # A port found free can still be taken by another program before the
  # daemon binds it (other clusters of the tests start at the same time):
  # the cluster is then started again on other ports, up to three times.
  local try
  for try in 1 2 3; do
    _cluster_start_once "$@" && return 0
    cluster_stop
    rm -rf "${1:?}"
    [ "$try" = 3 ] || echo "the private cluster did not come up; starting it again on other ports"
  done
  return 1
}

_cluster_start_once() {
  local dir=$1 count=${2:-4} k socket ctld_port user host node
  mkdir -p "$dir" && chmod 755 "$dir" || return 1
  dir=$(cd "$dir" && pwd) || return 1
  case $dir in *[[:space:]]*) echo "cluster_start: the folder $dir has a blank in it" >&2; return 1 ;; esac
  CLUSTER_DIR=$dir
  CLUSTER_NAME=gm$$x$RANDOM
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" || return 1
  chmod 700 "$dir/munge"
  head -c 1024 /dev/urandom > "$dir/munge/munge.key"
  chmod 600 "$dir/munge/munge.key"
  socket=$dir/munge/socket
  munged -F -f --socket="$socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/seed" \
    --log-file="$dir/log/munged.log" > "$dir/log/munged.out" 2>&1 &
  CLUSTER_MUNGED_PID=$!
  for ((k = 0; k < 100; k++)); do
    [ -S "$socket" ] && break
    sleep 0.1
  done
  [ -S "$socket" ] || { echo "munged did not start"; cluster_logs; return 1; }

  ctld_port=$(_cluster_free_port)
  user=$(id -un)
  host=$(hostname -s)
  CLUSTER_NODES=()
  for ((k = 1; k <= count; k++)); do CLUSTER_NODES+=("n$k"); done
  export SLURM_CONF=$dir/slurm.conf
  {
    cat << EOF
ClusterName=$CLUSTER_NAME
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
SwitchType=switch/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/backfill
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.%n.log
SlurmdTimeout=${CLUSTER_SLURMD_TIMEOUT:-300}
MessageTimeout=${CLUSTER_MESSAGE_TIMEOUT:-10}
ReturnToService=2
KillWait=2
EOF
    for ((k = 1; k <= count; k++)); do
      echo "NodeName=n$k NodeHostname=$host NodeAddr=127.0.0.1 Port=$(_cluster_free_port) CPUs=${CLUSTER_CPUS:-1} State=UNKNOWN"
    done
    echo "PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
    [ -z "${CLUSTER_EXTRA_CONF:-}" ] || printf '%s\n' "$CLUSTER_EXTRA_CONF"
  } > "$SLURM_CONF"
  cluster_start_ctld -i || return 1
  for node in "${CLUSTER_NODES[@]}"; do
    mkdir -p "$dir/spool/$node"
    cluster_restart_slurmd "$node" || return 1
  done
  for node in "${CLUSTER_NODES[@]}"; do
    cluster_wait_state "$node" idle 60 || { echo "the private cluster did not come up"; cluster_logs; return 1; }
  done
}

# cluster_start_ctld [-i]: starts slurmctld on the cluster's state folder
# (again, after cluster_kill_ctld: the jobs it had saved are kept).
cluster_start_ctld() {
  slurmctld -D "$@" -f "$SLURM_CONF" >> "$CLUSTER_DIR/log/slurmctld.out" 2>&1 &
  CLUSTER_CTLD_PID=$!
}

# Kills slurmctld with SIGKILL, as a crash of the controller's machine.
cluster_kill_ctld() {
  [ -n "$CLUSTER_CTLD_PID" ] || return 0
  kill -KILL "$CLUSTER_CTLD_PID" 2> /dev/null
  wait "$CLUSTER_CTLD_PID" 2> /dev/null
  CLUSTER_CTLD_PID=''
}

# Starts (again) the slurmd of a node.
cluster_restart_slurmd() {
  local node=$1
  slurmd -D -N "$node" -f "$SLURM_CONF" >> "$CLUSTER_DIR/log/slurmd.$node.out" 2>&1 &
  CLUSTER_SLURMD_PID[$node]=$!
}

# The node's slurmd stops (SIGSTOP): it answers nothing, and its jobs run on.
cluster_freeze() {
  kill -STOP "${CLUSTER_SLURMD_PID[$1]}" && CLUSTER_FROZEN+=("$1")
}

cluster_thaw() {
  kill -CONT "${CLUSTER_SLURMD_PID[$1]}"
}

# cluster_set_state NODE down|drain|resume
cluster_set_state() {
  scontrol update nodename="$1" state="$2" ${3:+reason="$3"} ||
    scontrol update nodename="$1" state="$2" reason="${3:-test}"
}

# The pids of this cluster's job processes, of one node when one is named:
# the processes whose environment holds this cluster's name and the node's
# name (a job sees its node as SLURMD_NODENAME).
cluster_job_pids() {
  local files f pid
  files=$(grep -lsxz "SLURM_CLUSTER_NAME=$CLUSTER_NAME" /proc/[0-9]*/environ)
  [ -z "${1:-}" ] || [ -z "$files" ] || files=$(xargs grep -lsxz "SLURMD_NODENAME=$1" <<< "$files")
  for f in $files; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
  done
}

# Slurm holds a task that it requeued after a node failure for 120 s
# before it may start again (there is no setting for that); this lets the
# requeued tasks of the cluster start now, as an administrator would.
# Prints how many it let go.
cluster_release_requeued() {
  local id n=0
  for id in $(squeue -h -t PD -r -o '%A %r' 2> /dev/null | awk '$2 == "BeginTime" { print $1 }'); do
    scontrol update jobid="$id" StartTime=now 2> /dev/null && n=$((n + 1))
  done
  echo "$n"
}

# cluster_gridmean_wrapper PATH GRIDMEAN LOG HOLD: writes the program PATH,
# to be given to gridmean-split as its gridmean (-g). It appends one line
# "TASK NODE JOB ARRAY RESTARTS" to LOG (the array task, the node, the job
# id of the task and of its array, Slurm's restart count of the task), then
# waits while the file HOLD/hold-TASK-RESTARTS is there (so that a test
# holds one attempt of one chunk), then runs GRIDMEAN in its place. Out of
# Slurm the fields are '-'.
cluster_gridmean_wrapper() {
  local q_gridmean q_log q_hold
  printf -v q_gridmean %q "$2"
  printf -v q_log %q "$3"
  printf -v q_hold %q "$4"
  cat > "$1" << EOF
#!/bin/bash
task=\${SLURM_ARRAY_TASK_ID:--}
restarts=\${SLURM_RESTART_COUNT:-0}
echo "\$task \${SLURMD_NODENAME:--} \${SLURM_JOB_ID:--} \${SLURM_ARRAY_JOB_ID:--} \$restarts" >> $q_log
while [ -e $q_hold/"hold-\$task-\$restarts" ]; do sleep 0.2; done
exec $q_gridmean
EOF
  chmod +x "$1"
}

# cluster_kill_jobs NODE [SIGNAL]: signals every job process on the node
# (default SIGKILL). False when there was none.
cluster_kill_jobs() {
  local pids
  pids=$(cluster_job_pids "$1")
  [ -n "$pids" ] || return 1
  # shellcheck disable=SC2086  # one pid a word
  kill "-${2:-KILL}" $pids 2> /dev/null
  return 0
}

# The step daemons (slurmstepd) of this cluster: those whose parent is
# one of its slurmd or whose children are its job processes.
cluster_stepd_pids() {
  local node=${1:-} pid ppid
  {
    for pid in $(cluster_job_pids "$node"); do
      ppid=$(awk '{ print $4 }' "/proc/$pid/stat" 2> /dev/null) || continue
      [ -n "$ppid" ] && grep -qs '^slurmstepd' "/proc/$ppid/cmdline" && echo "$ppid"
    done
  } | sort -u
}

# A crash of the node's machine: its slurmd, its step daemons and its jobs
# end at once (SIGKILL); the node no longer answers until
# cluster_restart_slurmd.
cluster_crash() {
  local node=$1 stepds jobs
  stepds=$(cluster_stepd_pids "$node")
  jobs=$(cluster_job_pids "$node")
  kill -KILL "${CLUSTER_SLURMD_PID[$node]}" 2> /dev/null
  wait "${CLUSTER_SLURMD_PID[$node]}" 2> /dev/null
  # shellcheck disable=SC2086  # one pid a word
  [ -z "$stepds$jobs" ] || kill -KILL $stepds $jobs 2> /dev/null
  return 0
}

# Stops everything the cluster started: its jobs, then the daemons by their
# pids (SIGTERM, SIGKILL after 10 s), then any job process or step daemon
# left. Safe to call twice and after a partial start.
cluster_stop() {
  local pid i pids=() node left
  [ -n "$CLUSTER_DIR" ] || return 0
  for node in "${CLUSTER_FROZEN[@]}"; do cluster_thaw "$node" 2> /dev/null; done
  CLUSTER_FROZEN=()
  if [ -n "$CLUSTER_CTLD_PID" ] && kill -0 "$CLUSTER_CTLD_PID" 2> /dev/null; then
    squeue -h -o %A 2> /dev/null | xargs -r timeout 10 scancel --quiet 2> /dev/null
  fi
  left=$( (cluster_stepd_pids; cluster_job_pids) | sort -u)
  [ -n "$CLUSTER_CTLD_PID" ] && pids+=("$CLUSTER_CTLD_PID")
  for node in "${!CLUSTER_SLURMD_PID[@]}"; do pids+=("${CLUSTER_SLURMD_PID[$node]}"); done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  # shellcheck disable=SC2086  # one pid a word
  [ -z "$left" ] || kill -KILL $left 2> /dev/null
  left=$( (cluster_stepd_pids; cluster_job_pids) | sort -u)
  # shellcheck disable=SC2086
  [ -z "$left" ] || kill -KILL $left 2> /dev/null
  if [ -n "$CLUSTER_MUNGED_PID" ]; then
    kill -TERM "$CLUSTER_MUNGED_PID" 2> /dev/null
    wait "$CLUSTER_MUNGED_PID" 2> /dev/null
  fi
  CLUSTER_CTLD_PID=''
  CLUSTER_MUNGED_PID=''
  CLUSTER_SLURMD_PID=()
  CLUSTER_DIR=''
}
