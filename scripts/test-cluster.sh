#!/usr/bin/env bash
# A private Slurm cluster on this one machine, to try gridmean-split --slurm
# (or any batch script) without a real cluster: started, used and stopped
# with one command each.
#
#   scripts/test-cluster.sh start [--nodes N] [--cpus C] [--no-accounting] [--dir DIR]
#   scripts/test-cluster.sh status [--dir DIR]
#   scripts/test-cluster.sh run [--dir DIR] COMMAND [ARG]...
#   scripts/test-cluster.sh env [--dir DIR]
#   scripts/test-cluster.sh stop [--keep] [--dir DIR]
#
# DIR (default $GRIDMEAN_TEST_CLUSTER, else $TMPDIR/gridmean-cluster-USER)
# holds everything: the daemons' configuration, state and logs (DIR/slurm,
# as tests/split/slurm_cluster.sh lays them out; DIR/accounting for the
# accounting database and slurmdbd) and the file DIR/cluster.env with the
# daemons' pids, which status and stop read. N nodes (default 4, at most 64)
# of C processors each (default 1) run as one slurmd each on 127.0.0.1.
# Accounting (sacct) runs where slurmdbd and mariadb-server are installed.
# run executes COMMAND with SLURM_CONF naming this cluster; env prints the
# line that makes a shell use it. stop ends every daemon and job of the
# cluster, by the pids it recorded (each checked to be still this cluster's
# process first), and removes DIR (--keep: leaves it, with its logs).
#
# Exit status: 0 when the command did what it says; 1 when it failed (the
# message says why and what to run); status: 1 when the cluster is not
# running or not whole; 2 for a wrong command line; 77 when Slurm is not
# installed.
set -uo pipefail

case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
me=${BASH_SOURCE[0]}
library=$here/../tests/split/slurm_cluster.sh
# shellcheck source=/dev/null  # the library's own check is its own file's
. "$library"

usage() {
  sed -n '7,11s/^#   //p' "$me" >&2
  exit 2
}
die() {
  echo "test-cluster: $*" >&2
  exit 1
}

command=''
nodes=4
cpus=1
accounting=auto
keep=0
dir=${GRIDMEAN_TEST_CLUSTER:-${TMPDIR:-/tmp}/gridmean-cluster-$(id -un)}
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) nodes=${2:-}; shift 2 || usage ;;
    --nodes=*) nodes=${1#*=}; shift ;;
    --cpus) cpus=${2:-}; shift 2 || usage ;;
    --cpus=*) cpus=${1#*=}; shift ;;
    --dir) dir=${2:-}; shift 2 || usage ;;
    --dir=*) dir=${1#*=}; shift ;;
    --no-accounting) accounting=no; shift ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    -*) [ "$command" = run ] && break; echo "test-cluster: unknown option $1" >&2; usage ;;
    *)
      [ "$command" = run ] && break
      [ -z "$command" ] || { echo "test-cluster: unexpected argument $1" >&2; usage; }
      command=$1
      shift
      ;;
  esac
done
if ! [[ $nodes =~ ^[1-9][0-9]?$ ]] || [ "$nodes" -gt 64 ]; then
  echo "test-cluster: --nodes wants 1 to 64" >&2
  usage
fi
[[ $cpus =~ ^[1-9][0-9]?$ ]] || { echo "test-cluster: --cpus wants 1 to 99" >&2; usage; }
[ -n "$dir" ] || usage
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
state=$dir/cluster.env
printf -v qdir %q "$dir"
# How the messages name this script's commands: with --dir unless the
# folder is the default one.
printf -v self %q "$me"
opt=''
[ "$dir" = "${GRIDMEAN_TEST_CLUSTER:-${TMPDIR:-/tmp}/gridmean-cluster-$(id -un)}" ] || opt=" --dir $qdir"

# The accounting daemons, beside those of the library.
DB_PID=''
DBD_PID=''

# ours PID PROGRAM: true when PID is a live PROGRAM whose command line (or,
# for slurmdbd, environment) names this cluster's folder: a recorded pid
# that the system has given to another process since is never signalled.
ours() {
  local comm=''
  [ -n "${1:-}" ] && read -r comm 2> /dev/null < "/proc/$1/comm" && [ "$comm" = "$2" ] &&
    cat "/proc/$1/cmdline" "/proc/$1/environ" 2> /dev/null | tr '\0' '\n' | grep -qF -- "$dir/"
}

save_state() {
  {
    declare -p CLUSTER_DIR CLUSTER_NAME CLUSTER_NODES CLUSTER_CTLD_PID CLUSTER_MUNGED_PID CLUSTER_SLURMD_PID
    declare -p DB_PID DBD_PID
  } | sed 's/^declare /declare -g /' > "$state.new" && mv "$state.new" "$state"
}

# Reads the recorded state; false when there is none. A pid that is no
# longer this cluster's process is forgotten.
load_state() {
  local node
  [ -f "$state" ] || return 1
  [ -O "$state" ] || die "$state belongs to another user; not read"
  # shellcheck disable=SC1090  # written by save_state
  . "$state" || die "$state cannot be read; remove $qdir by hand"
  export SLURM_CONF=$CLUSTER_DIR/slurm.conf
  ours "$CLUSTER_CTLD_PID" slurmctld || CLUSTER_CTLD_PID=''
  ours "$CLUSTER_MUNGED_PID" munged || CLUSTER_MUNGED_PID=''
  for node in "${!CLUSTER_SLURMD_PID[@]}"; do
    ours "${CLUSTER_SLURMD_PID[$node]}" slurmd || unset "CLUSTER_SLURMD_PID[$node]"
  done
  ours "$DB_PID" mariadbd || DB_PID=''
  ours "$DBD_PID" slurmdbd || DBD_PID=''
  return 0
}

# How many of the recorded daemons still run, out of how many there are.
alive() {
  local up=0 all=$((2 + ${#CLUSTER_NODES[@]})) node
  [ -n "$CLUSTER_CTLD_PID" ] && up=$((up + 1))
  [ -n "$CLUSTER_MUNGED_PID" ] && up=$((up + 1))
  for node in "${CLUSTER_NODES[@]}"; do [ -n "${CLUSTER_SLURMD_PID[$node]:-}" ] && up=$((up + 1)); done
  if [ -f "$dir/accounting/slurmdbd.conf" ]; then
    all=$((all + 2))
    [ -n "$DB_PID" ] && up=$((up + 1))
    [ -n "$DBD_PID" ] && up=$((up + 1))
  fi
  echo "$up $all"
}

# waits up to $2 tenths of a second for the command "$3..." to succeed
poll() {
  local what=$1 tenths=$2 k
  shift 2
  for ((k = 0; k < tenths; k++)); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "test-cluster: $what did not come up within $((tenths / 10)) s" >&2
  return 1
}

# A private MariaDB server (its own data folder, socket and loopback port)
# and a slurmdbd on it. The controller cannot start with accounting before
# slurmdbd runs, and slurmdbd needs the cluster's munged: the cluster comes
# up without it, then its configuration gets the accounting lines, the
# cluster is registered and the controller and the nodes start again on
# their state. False, with the logs named, when one step fails.
start_accounting() {
  local a=$dir/accounting user db_port dbd_port pass conf=$CLUSTER_DIR/slurm.conf node k pid
  user=$(id -un)
  mkdir -p "$a/data" "$a/log" && chmod 700 "$a" || return 1
  if ! mariadb-install-db --no-defaults --datadir="$a/data" --user="$user" \
    --auth-root-authentication-method=socket --skip-test-db > "$a/log/install-db.log" 2>&1; then
    echo "test-cluster: mariadb-install-db failed (see $a/log/install-db.log)" >&2
    return 1
  fi
  db_port=$(_cluster_free_port)
  mariadbd --no-defaults --datadir="$a/data" --socket="$a/mysql.sock" --port="$db_port" \
    --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$a/mariadb.pid" \
    --log-error="$a/log/mariadb.log" --user="$user" --innodb-buffer-pool-size=64M < /dev/null > /dev/null 2>&1 &
  DB_PID=$!
  save_state
  poll "the accounting database" 300 mariadb --no-defaults --socket="$a/mysql.sock" -u "$user" -e 'select 1' || return 1
  dbd_port=$(_cluster_free_port)
  pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  mariadb --no-defaults --socket="$a/mysql.sock" -u "$user" << EOF || return 1
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY '$pass';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
EOF
  (
    umask 077
    cat > "$a/slurmdbd.conf" << EOF
AuthType=auth/munge
AuthInfo=socket=$CLUSTER_DIR/munge/socket
DbdAddr=127.0.0.1
DbdHost=localhost
DbdPort=$dbd_port
SlurmUser=$user
PidFile=$a/slurmdbd.pid
LogFile=$a/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$db_port
StorageUser=slurm
StoragePass=$pass
StorageLoc=slurm_acct_db
EOF
  )
  # slurmdbd reads the slurmdbd.conf beside the file SLURM_CONF names.
  SLURM_CONF=$a/slurm.conf slurmdbd -D < /dev/null >> "$a/log/slurmdbd.out" 2>&1 &
  DBD_PID=$!
  save_state
  grep -v -e '^AccountingStorage' -e '^JobAcctGatherType=' "$conf" > "$conf.new" || return 1
  printf '%s\n' "AccountingStorageType=accounting_storage/slurmdbd" "AccountingStorageHost=127.0.0.1" \
    "AccountingStoragePort=$dbd_port" "AccountingStoragePass=$CLUSTER_DIR/munge/socket" "JobAcctGatherType=jobacct_gather/linux" "JobAcctGatherFrequency=5" \
    >> "$conf.new" && mv "$conf.new" "$conf" || return 1
  poll "slurmdbd" 300 timeout 5 sacctmgr -n list cluster || { tail -n 20 "$a/log/slurmdbd.log" >&2; return 1; }
  sacctmgr -i add cluster "$CLUSTER_NAME" > /dev/null || return 1
  kill -TERM "$CLUSTER_CTLD_PID"
  for node in "${CLUSTER_NODES[@]}"; do kill -TERM "${CLUSTER_SLURMD_PID[$node]}"; done
  for pid in "$CLUSTER_CTLD_PID" "${CLUSTER_SLURMD_PID[@]}"; do
    for ((k = 0; k < 100; k++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
  done
  cluster_start_ctld
  for node in "${CLUSTER_NODES[@]}"; do cluster_restart_slurmd "$node"; done
  save_state
  poll "the controller's accounting" 300 registered || { tail -n 20 "$CLUSTER_DIR/log/slurmctld.log" >&2; return 1; }
  for node in "${CLUSTER_NODES[@]}"; do cluster_wait_state "$node" idle 60 || return 1; done
}

# The controller has told slurmdbd where it listens.
registered() {
  timeout 5 sacctmgr -n -p list cluster format=cluster,controlport | grep -q "^$CLUSTER_NAME|[1-9]"
}

stop_accounting() {
  local pid k
  for pid in "$DBD_PID" "$DB_PID"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2> /dev/null
    for ((k = 0; k < 150; k++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
  done
  DB_PID=''
  DBD_PID=''
}

do_start() {
  local a
  cluster_require
  if load_state; then
    read -r up all < <(alive)
    [ "$up" -eq 0 ] || die "a test cluster already runs in $dir ($up of $all daemons): $self status$opt; $self stop$opt"
    die "$dir holds a test cluster that is no longer running: $self stop$opt removes it"
  fi
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir" 2> /dev/null)" ] ||
    die "$dir is not empty and holds no test cluster; name another with --dir"
  case $dir in *[[:space:]]*) die "the folder $dir has a blank in it (Slurm's configuration cannot quote one)" ;; esac
  if [ "$accounting" = auto ]; then
    accounting=no
    command -v slurmdbd > /dev/null && command -v mariadbd > /dev/null && command -v mariadb-install-db > /dev/null && accounting=yes
    [ "$accounting" = yes ] || echo "test-cluster: no accounting (sacct): install slurmdbd and mariadb-server for it" >&2
  fi
  { mkdir -p "$dir" && chmod 755 "$dir"; } || die "cannot make $dir"
  # shellcheck disable=SC2034  # read by cluster_start
  CLUSTER_CPUS=$cpus
  if ! cluster_start "$dir/slurm" "$nodes" > "$dir/start.log" 2>&1; then
    cat "$dir/start.log" >&2
    cluster_stop
    rm -rf "${dir:?}/slurm" "$dir/start.log" "$state"
    rmdir "$dir" 2> /dev/null
    die "the cluster did not come up (its logs are above); nothing is left running"
  fi
  save_state
  if [ "$accounting" = yes ] && ! start_accounting; then
    a=$dir/accounting
    echo "test-cluster: accounting did not start; logs in $a/log" >&2
    stop_accounting
    cluster_stop
    save_state
    die "nothing is left running; $self stop --keep$opt keeps the logs, $self stop$opt removes them"
  fi
  save_state
  echo "test cluster $CLUSTER_NAME: ${#CLUSTER_NODES[@]} nodes (${CLUSTER_NODES[*]}), $cpus processor(s) each, accounting: $accounting"
  echo "use it:  $self run$opt sbatch --wrap=hostname   or in this shell:  eval \"\$($self env$opt)\""
  echo "stop it: $self stop$opt"
}

do_status() {
  local up all node
  load_state || { echo "no test cluster in $dir (start one: $self start$opt)"; return 1; }
  read -r up all < <(alive)
  echo "test cluster $CLUSTER_NAME in $dir: $up of $all daemons running"
  printf '  %-10s %s\n' munged "${CLUSTER_MUNGED_PID:-stopped}" slurmctld "${CLUSTER_CTLD_PID:-stopped}"
  for node in "${CLUSTER_NODES[@]}"; do printf '  %-10s %s\n' "slurmd $node" "${CLUSTER_SLURMD_PID[$node]:-stopped}"; done
  [ ! -f "$dir/accounting/slurmdbd.conf" ] ||
    printf '  %-10s %s\n' mariadbd "${DB_PID:-stopped}" slurmdbd "${DBD_PID:-stopped}"
  if [ -n "$CLUSTER_CTLD_PID" ]; then
    timeout 10 sinfo
    timeout 10 squeue
  fi
  [ "$up" -eq "$all" ]
}

do_stop() {
  local left
  load_state || die "no test cluster in $dir"
  cluster_stop
  stop_accounting
  load_state
  read -r left _ < <(alive)
  [ "$left" -eq 0 ] || die "$left daemon(s) of the cluster in $dir did not stop: $self status$opt names them"
  if [ "$keep" = 1 ]; then
    save_state
    echo "test cluster stopped; its folder $dir is kept ($self stop$opt removes it)"
  else
    rm -rf "${dir:?}/slurm" "$dir/accounting" "$dir/start.log" "$state"
    rmdir "$dir" 2> /dev/null || echo "test-cluster: $dir holds files of your own; left there" >&2
    echo "test cluster stopped and $dir removed"
  fi
}

case $command in
  start)
    # A new session (setsid): the daemons are not in the terminal's process
    # group and stay when it closes, until stop; --wait passes on the status.
    if [ -z "${_TEST_CLUSTER_SESSION:-}" ]; then
      no_accounting=()
      [ "$accounting" = no ] && no_accounting=(--no-accounting)
      _TEST_CLUSTER_SESSION=1 exec setsid --wait bash "$me" start --nodes "$nodes" --cpus "$cpus" --dir "$dir" \
        "${no_accounting[@]}" < /dev/null
    fi
    do_start
    ;;
  status) do_status ;;
  stop) do_stop ;;
  env)
    load_state || die "no test cluster in $dir (start one: $self start$opt)"
    printf 'export SLURM_CONF=%q\n' "$SLURM_CONF"
    ;;
  run)
    [ $# -gt 0 ] || usage
    load_state || die "no test cluster in $dir (start one: $self start$opt)"
    exec "$@"
    ;;
  *) usage ;;
esac
