#!/usr/bin/env python3
"""Times gridmean, gridmean-split and both peers at equal cores, as one table.

    python3 bench/equal_cores.py [--rounds 3] [--cores 1,2,4,8,14] [--sets narrow10m,full1m,narrow,full]
                                 [--gridmean PATH] [--split PATH] [--lock /work/cpu.lock]
                                 [--no-drop-caches] [--no-agreement]

For each set of bench/data/ (generated as for bench/compare_duckdb.py):

  narrow10m, full1m (1 value column, 10^7 records; 10 value columns, 10^6
  records): the single run (gridmean, one processor), and at every N of
  --cores the merged run (gridmean-split -n N -j N), --parts (the same with
  --parts), the DuckDB peer (threads = N) and the Polars peer
  (POLARS_MAX_THREADS = N);
  narrow, full (10^6 and 10^5 records): the single run and both peers at one
  processor.

Every run is pinned with taskset to processors 0..N-1, runs in a fresh
folder linking the monthly files, with the disk synced and (where this user
may) the page cache dropped before it, and its outputs removed after it.
The rounds alternate: every other round runs the programs and the core
counts in the opposite order. In the first round the merged run's and the
parts' outputs (these put together with --merge-parts) are compared byte
for byte with the single run's at every N; a difference ends the bench with
status 1. Before the timing both peers are checked against gridmean record
by record on narrow and full (bench/compare_duckdb.py's comparison), unless
--no-agreement.

With --lock PATH the exclusive lock of PATH (flock) is taken for each set's
round and let go between them, so that others on a shared machine can build
between the holds (the data generation and the agreement check take it
shared). Prints every run, then per set the medians (wall
seconds), the ratios of the faster peer to the merged run and to --parts
(one processor: to the single run), the peak resident memory of each
program (the largest process: a split's largest chunk or the split), and the
table in Markdown.
"""
import argparse
import fcntl
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_builds as cb  # noqa: E402  (data generation, work folders, sync)
import compare_duckdb as peers  # noqa: E402  (the peers, their runs and their comparison)
import split_run  # noqa: E402  (byte comparison of outputs)

WIDE = ("narrow10m", "full1m")  # timed at every N
ONE_CORE = ("narrow", "full")  # timed at one processor
PEERS = ("duckdb", "polars")


def timed(cmd, cwd, stdin_path, stdout_path, env=None):
    """Wall seconds, CPU seconds (user + system) and peak resident KiB of one
    command; its exit status must be 0."""
    report = os.path.join(cb.OUT, "time-%d.txt" % os.getpid())
    with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path, "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + cmd, cwd=cwd, stdin=fin, stdout=fout,
                           env=env)
        seconds = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s ended with status %d" % (" ".join(cmd), p.returncode))
    with open(report) as f:
        user, system, peak = f.read().split()[-3:]
    os.remove(report)
    return seconds, float(user) + float(system), int(peak)


def run_split(mode, cores, split, gridmean, data, records, out, drop):
    """One merged run or --parts run of `cores` chunks and jobs, pinned to
    `cores` processors; the summary lands in out/summary.csv."""
    cmd = [split] + (["--parts"] if mode == "parts" else []) + [
        "-n", str(cores), "-j", str(cores), "-d", data, "-o", out, "-g", gridmean, records]
    cb.settle(drop)
    return timed(peers.pinned(cmd, cores), cb.OUT, None, os.path.join(out, "summary.csv"))


def same_as_single(mode, split, single, out):
    """None when the outputs in `out` are the single run's byte for byte,
    else what differs."""
    if mode == "parts":
        merged = split_run.fresh(os.path.join(cb.OUT, "parts-merged"))
        with open(os.path.join(merged, "summary.csv"), "wb") as fout:
            subprocess.run([split, "--merge-parts", out, "-o", merged], check=True, stdout=fout)
        out = merged
    result = split_run.same_outputs(single, os.path.join(single, "stdout.txt"), out, os.path.join(out, "summary.csv"))
    if mode == "parts":
        shutil.rmtree(out)
    return result


class Hold:
    """The lock of a file, exclusive or shared, for the time of a `with`
    block (none without a path)."""

    def __init__(self, path, shared=False):
        self.path = path
        self.mode = fcntl.LOCK_SH if shared else fcntl.LOCK_EX
        self.fd = None

    def __enter__(self):
        if self.path:
            self.fd = os.open(self.path, os.O_RDONLY | os.O_CREAT, 0o644)
            fcntl.flock(self.fd, self.mode)
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            fcntl.flock(self.fd, fcntl.LOCK_UN)
            os.close(self.fd)
            self.fd = None


def med(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cores", default="1,2,4,8,14")
    ap.add_argument("--sets", default="narrow10m,full1m,narrow,full")
    ap.add_argument("--gridmean", default=None, help="the gridmean to time (default: build/gridmean)")
    ap.add_argument("--split", default=None, help="the gridmean-split (default: beside gridmean)")
    ap.add_argument("--lock", default=None, help="take this file's exclusive lock for each set's round")
    ap.add_argument("--no-drop-caches", action="store_true")
    ap.add_argument("--no-agreement", action="store_true", help="leave out the peers' record-by-record check")
    args = ap.parse_args()
    sets = [s for s in args.sets.split(",") if s]
    for s in sets:
        if s not in WIDE + ONE_CORE:
            sys.exit("unknown set %r (%s)" % (s, ", ".join(WIDE + ONE_CORE)))
    for peer in PEERS:
        if not peers.peer_installed(peer):
            sys.exit("the peer's packages are missing: run `npm ci` in bench/%s" % peers.PEERS[peer][0])
    gridmean = peers.find_gridmean(args.gridmean)
    split = os.path.abspath(args.split) if args.split else os.path.join(os.path.dirname(gridmean), "gridmean-split")
    sample = os.path.join(os.path.dirname(gridmean), "gridmean-sample")
    drop = not args.no_drop_caches and os.access(cb.DROP_CACHES, os.W_OK)
    core_counts = [int(c) for c in args.cores.split(",")]
    cpus = os.cpu_count() or 1
    if max(core_counts) > cpus:
        sys.exit("%d processors here: --cores may not go above" % cpus)

    print("machine: %d processors, %.1f GiB; load average %.1f at the start" % (
        cpus, os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2 ** 30, os.getloadavg()[0]))
    print("gridmean: %s\nsplit:    %s" % (gridmean, split))
    for peer in PEERS:
        print("%-9s node %s (%s)" % (peer + ":", peers.peer_script(peer), peers.peer_version(peer)))
    print("before every run: sync%s; rounds: %d, alternated" % (
        " and page cache dropped" if drop else " (page cache not dropped)", args.rounds))
    os.makedirs(cb.OUT, exist_ok=True)
    data = {}
    with Hold(args.lock, shared=True):  # no timing here: others may build meanwhile
        for s in sets + ([] if args.no_agreement else [s for s in ONE_CORE if s not in sets]):
            data[s] = cb.generate(sample, s, peers.SETS[s])
        if not args.no_agreement:
            agree = all([peers.check_agreement(gridmean, list(PEERS), data[s], s, 10 ** 7, 1) for s in ONE_CORE])
            if not agree:
                sys.exit("a peer's outputs differ from gridmean's")

    # times[(set, program, cores)] = [(wall, cpu, peak KiB)] over the rounds
    times = {}
    bad = []
    for rnd in range(args.rounds):
        forward = rnd % 2 == 0
        for s in sets:
            records = os.path.join(data[s], "records.csv")
            counts = core_counts if s in WIDE else [1]
            counts = counts if forward else counts[::-1]
            modes = (["merged", "parts"] if s in WIDE else []) + list(PEERS)
            modes = modes if forward else modes[::-1]
            with Hold(args.lock):
                # The single run first in even rounds, last in odd ones; its
                # outputs are kept for the comparison in the first round.
                plan = [("single", 1)] + [(m, n) for n in counts for m in modes]
                plan = plan if forward else plan[1:] + plan[:1]
                single = None
                for mode, n in plan:
                    folder = cb.fresh_workdir("ec-%s-%s" % (s, mode), data[s])
                    if mode in ("merged", "parts"):
                        out = split_run.fresh(os.path.join(cb.OUT, "ec-%s-%s-out" % (s, mode)))
                        result = run_split(mode, n, split, gridmean, data[s], records, out, drop)
                        if rnd == 0:
                            diff = same_as_single(mode, split, single, out)
                            print("    %s %s -n %d: %s" % (s, mode, n, diff or "outputs the single run's"))
                            if diff:
                                bad.append((s, mode, n, diff))
                        shutil.rmtree(out)
                    else:
                        cb.settle(drop)
                        result = peers.run("gridmean" if mode == "single" else mode, gridmean, folder, records, n)
                    times.setdefault((s, mode, n), []).append(result)
                    print("round %d %-9s %-6s N=%-2d wall %7.2f s  cpu %7.2f s  peak %6.0f MB" % (
                        rnd + 1, s, mode, n, result[0], result[1], result[2] / 1024))
                    sys.stdout.flush()
                    if mode == "single" and rnd == 0 and s in WIDE:
                        single = folder
                    else:
                        shutil.rmtree(folder)
                if single:
                    shutil.rmtree(single)

    print()
    lines = []
    for s in sets:
        base = med([w for w, _, _ in times[(s, "single", 1)]])
        peak = {}
        for (ss, m, _), v in times.items():
            if ss == s:
                peak[m] = max(peak.get(m, 0), max(k for _, _, k in v) / 1024)
        print("%s: single run %.2f s (rounds %s); peak MB %s" % (
            s, base, " ".join("%.2f" % w for w, _, _ in times[(s, "single", 1)]),
            ", ".join("%s %.0f" % (m, p) for m, p in sorted(peak.items()))))
    one = [s for s in sets if s in ONE_CORE]
    if one:
        lines += ["| work (one core) | gridmean | DuckDB | Polars | faster peer / gridmean |",
                  "|---|---:|---:|---:|---:|"]
        for s in one:
            m = {mode: med([w for w, _, _ in times[(s, mode, 1)]]) for mode in ("single",) + PEERS}
            lines.append("| %s | %.2f | %.2f | %.2f | %.1f |" % (
                s, m["single"], m["duckdb"], m["polars"], min(m[p] for p in PEERS) / m["single"]))
        lines.append("")
    wide = [s for s in sets if s in WIDE]
    if wide:
        lines += ["| work | N | merged | `--parts` | DuckDB | Polars | faster peer / merged | faster peer / parts |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for s in wide:
            for n in core_counts:
                m = {mode: med([w for w, _, _ in times[(s, mode, n)]]) for mode in ("merged", "parts") + PEERS}
                fast = min(m[p] for p in PEERS)
                lines.append("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |" % (
                    s if n == core_counts[0] else "", n, m["merged"], m["parts"], m["duckdb"], m["polars"],
                    fast / m["merged"], fast / m["parts"]))
    print("\n".join(lines))
    print("\nload average %.1f at the end" % os.getloadavg()[0])
    if bad:
        sys.exit("outputs differ from the single run's: %s" % bad)
    return 0


if __name__ == "__main__":
    sys.exit(main())
