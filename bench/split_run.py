#!/usr/bin/env python3
"""Times gridmean-split against a single run of gridmean.

    python3 bench/split_run.py [--rounds N] [--records 1e5,1e6,1e7]
        [--columns 1,10] [--jobs 2|1,2,4,8,14|all] [--modes floor,split,parts]
        [--first P,...] [--compare OTHER_SPLIT] [--crossover] [--slurm]
        [--remove-data] [--no-merge-alone] [--no-pin] [--check-every]

Generates the inputs with gridmean-sample (in $GRIDMEAN_BENCH_DATA, default
/work/benchdata, split-<columns>/, kept for the next run; the smaller tables
are the first lines of the largest), then for every column count and table
size runs, round-robin for several rounds (each round alternates the order
of the job counts and of the modes), for every job count N of --jobs:

  single: gridmean in a folder that links the monthly files;
  floor:  the table cut beforehand into J files (each with the header), one
          gridmean per file side by side and nothing else: the best that
          any split into J chunks could do on this machine;
  split:  gridmean-split -n J -j J (merged output);
  parts:  gridmean-split --parts -n J -j J (no merge: part-K/ folders);
  slurm:  gridmean-split --slurm --wait -n J -j J (with --slurm; needs a
          reachable cluster, e.g. SLURM_CONF of a private one).

--modes names the modes timed beside the single run (default all but slurm),
so that a comparison of two of them takes less of a shared machine. --first
adds, for each P given, the merged split with GRIDMEAN_SPLIT_FIRST=P (the
first chunk's share, in percent of each other chunk's), as mode split-P.
--compare adds the merged split of another build of gridmean-split (mode
other) and, when parts are timed, its --parts (mode oparts), so that a
change is timed against the program before it in the same rounds (both
run the same gridmean, that of --gridmean).

Before every run the disk is synced and the page cache dropped (as root);
each run of N chunks is pinned with taskset to processors 0..N-1, the single
run to processor 0. The first run of each mode and N (every run with
--check-every) has every output (summary and series files; the parts put
together with --merge-parts) compared byte for byte with the single run's;
a difference ends the bench with status 1. It prints the median wall time and CPU
time (user + system of every process) of each, and the ratio of the medians.
It also measures the fixed cost of a chunk (gridmean on a header-only
table: the load) and the merge's throughput (--merge-only on a finished work
folder: bytes of the merged outputs per second). --crossover times the
split with 2, 4 and 8 jobs on tables of 10^4 to 10^6 narrow records, to find
the size from which splitting pays on this machine.

The outputs of each run are removed at once: a 10^7-record narrow run writes
about 2.6 GB, ten value columns ten times that.
"""
import argparse
import filecmp
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.environ.get("GRIDMEAN_BENCH_DATA", "/work/benchdata")
OUT = os.path.join(DATA, "out", "split")
SPLIT = os.path.join(ROOT, "build", "gridmean-split")


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def drop_caches():
    """The disk synced and (as root) the page cache dropped, so that no run
    inherits an earlier run's dirty pages or finds its input cached."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError:
        pass


PIN = True


def pinned(cmd, cores):
    """`cmd` run on the first `cores` processors (taskset), when pinning."""
    if not PIN or cores is None:
        return cmd
    return ["taskset", "-c", "0" if cores == 1 else "0-%d" % (cores - 1)] + cmd


def timed(cmd, cwd, stdin_path=None, stdout_path=os.devnull, env=None):
    """Wall and CPU seconds of a command (its exit status must be 0). Every
    run starts with no dirty pages of an earlier run still to be written
    and nothing of its input in the page cache."""
    drop_caches()
    c0 = cpu_children()
    t0 = time.perf_counter()
    with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path, "wb") as fout:
        subprocess.run(cmd, cwd=cwd, stdin=fin, stdout=fout, check=True, env=env)
    return time.perf_counter() - t0, cpu_children() - c0


def generate(sample, columns, records):
    folder = os.path.join(DATA, "split-%d" % columns)
    stamp = os.path.join(folder, ".complete-%d" % records)
    if not os.path.exists(stamp):
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([sample, "--out", folder, "--columns", str(columns), "--records", str(records),
                        "--seed", "13"], check=True, stdout=subprocess.DEVNULL)
        open(stamp, "w").close()
    return folder


def table(data, records):
    """The first `records` records of the largest table, with its header."""
    path = os.path.join(data, "records-%d.csv" % records)
    if not os.path.exists(path):
        with open(os.path.join(data, "records.csv"), "rb") as fin, open(path, "wb") as fout:
            for i, line in enumerate(fin):
                if i > records:
                    break
                fout.write(line)
    return path


def parts(path, jobs):
    """The table cut into `jobs` files of whole lines, each with the header."""
    names = [path + ".part%d-of-%d" % (k, jobs) for k in range(jobs)]
    if all(os.path.exists(n) for n in names):
        return names
    with open(path, "rb") as fin:
        header = fin.readline()
        body = fin.read()
    start = 0
    for k, name in enumerate(names):
        end = len(body) if k == jobs - 1 else body.find(b"\n", len(body) * (k + 1) // jobs) + 1 or len(body)
        with open(name, "wb") as fout:
            fout.write(header + body[start:end])
        start = end
    return names


def floor_run(gridmean, data, names):
    """Wall and CPU seconds of one gridmean per part, side by side, each in
    a folder of its own, with nothing before or after: what a split with
    neither a feed nor a merge would take."""
    folders = [fresh(os.path.join(OUT, "floor-%d" % k)) for k in range(len(names))]
    for folder in folders:
        for name in os.listdir(data):
            if name.startswith("PM_Jorv_"):
                os.symlink(os.path.join(data, name), os.path.join(folder, name))
    drop_caches()
    c0 = cpu_children()
    t0 = time.perf_counter()
    procs = []
    for folder, name in zip(folders, names):
        with open(name, "rb") as fin, open(os.path.join(folder, "summary.out"), "wb") as fout:
            procs.append(subprocess.Popen(pinned([gridmean], len(names)), cwd=folder, stdin=fin, stdout=fout))
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("gridmean failed on a part")
    result = time.perf_counter() - t0, cpu_children() - c0
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
    return result


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def single_folder(data):
    folder = fresh(os.path.join(OUT, "single"))
    for name in os.listdir(data):
        if name.startswith("PM_Jorv_"):
            os.symlink(os.path.join(data, name), os.path.join(folder, name))
    return folder


def series_files(folder):
    return sorted(n for n in os.listdir(folder)
                  if n.endswith(".csv") and not os.path.islink(os.path.join(folder, n)))


def same_outputs(single, single_summary, out, summary):
    if not filecmp.cmp(single_summary, summary, shallow=False):
        return "summary differs"
    names = series_files(single)
    if names != sorted(n for n in os.listdir(out) if n != "summary.csv"):
        return "other series files"
    for n in names:
        if not filecmp.cmp(os.path.join(single, n), os.path.join(out, n), shallow=False):
            return "series file %s differs" % n
    return None


def med(values):
    return statistics.median(values) if values else float("nan")


def run_mode(mode, jobs, args, ctx):
    """Times one run of `mode` with `jobs` chunks and jobs (pinned to `jobs`
    processors); compares its outputs with the single run's when asked.
    Gives (wall, cpu) and the check ("same", a difference, or "")."""
    split, gridmean, data, path, folder, single_summary = ctx
    out = fresh(os.path.join(OUT, mode))
    work = os.path.join(OUT, mode + "-work")
    shutil.rmtree(work, ignore_errors=True)
    summary = os.path.join(out, "summary.csv")
    runner = ["-r", args.runner] if args.runner else []
    common = ["-n", str(jobs), "-j", str(jobs), "-d", data, "-o", out, "-g", gridmean]
    check = ""
    if mode in ("parts", "oparts"):
        program = os.path.abspath(args.compare) if mode == "oparts" else split
        result = timed(pinned([program, "--parts"] + common + runner + [path], jobs), OUT)
        if ctx_check(args, mode, jobs):
            merged = fresh(os.path.join(OUT, "parts-merged"))
            with open(os.path.join(merged, "summary.csv"), "wb") as fout:
                subprocess.run([program, "--merge-parts", out, "-o", merged], check=True, stdout=fout)
            check = same_outputs(folder, single_summary, merged, os.path.join(merged, "summary.csv")) or "same"
            shutil.rmtree(merged, ignore_errors=True)
    elif mode == "slurm":
        result = timed([split, "--slurm", "--wait", "-w", work] + common + [path], OUT)
    else:
        program = os.path.abspath(args.compare) if mode == "other" else split
        env = None
        if mode.startswith("split-"):
            env = dict(os.environ, GRIDMEAN_SPLIT_FIRST=mode[len("split-"):])
        result = timed(pinned([program] + common + runner + [path], jobs), OUT, None, summary, env)
    if mode not in ("parts", "oparts") and ctx_check(args, mode, jobs):
        check = same_outputs(folder, single_summary, out, summary) or "same"
    fresh(out)
    shutil.rmtree(work, ignore_errors=True)
    return result, check


CHECKED = set()


def ctx_check(args, mode, jobs):
    """Whether this run's outputs are compared: the first of each mode and
    job count, or every one with --check-every."""
    if args.check_every or (mode, jobs) not in CHECKED:
        CHECKED.add((mode, jobs))
        return True
    return False


def main():
    global PIN
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--gridmean", default=os.path.join(ROOT, "build", "gridmean"))
    ap.add_argument("--sample", default=os.path.join(ROOT, "build", "gridmean-sample"))
    ap.add_argument("--split", default=SPLIT, help="the split program (default: build/gridmean-split)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--records", default="1e5,1e6,1e7")
    ap.add_argument("--columns", default="1,10")
    ap.add_argument("--jobs", default="2",
                    help="chunk and job counts, e.g. 1,2,4,8,14 (each run pinned to that many processors); "
                         "'all' is 1,2,4,8 and the processors less one")
    ap.add_argument("--runner", default=None, help="the split's runner (default: its own)")
    ap.add_argument("--modes", default="floor,split,parts",
                    help="the modes timed beside the single run (of floor, split, parts)")
    ap.add_argument("--first", default="", help="merged splits with these GRIDMEAN_SPLIT_FIRST values (split-P)")
    ap.add_argument("--compare", default="", help="another gridmean-split, timed as mode other")
    ap.add_argument("--crossover", action="store_true")
    ap.add_argument("--slurm", action="store_true")
    ap.add_argument("--remove-data", action="store_true", help="remove the generated tables at the end")
    ap.add_argument("--no-merge-alone", action="store_true", help="leave out the timing of --merge-only")
    ap.add_argument("--no-pin", action="store_true", help="run on every processor (no taskset)")
    ap.add_argument("--check-every", action="store_true",
                    help="compare the outputs of every run with the single run's (default: the first of each)")
    args = ap.parse_args()
    PIN = not args.no_pin
    gridmean = os.path.abspath(args.gridmean)
    split = os.path.abspath(args.split)
    sizes = [int(float(s)) for s in args.records.split(",")]
    columns = [int(c) for c in args.columns.split(",")]
    cpus = os.cpu_count() or 1
    if args.jobs == "all":
        job_counts = sorted({j for j in (1, 2, 4, 8) if j <= cpus} | {max(1, cpus - 1)})
    else:
        job_counts = [int(j) for j in args.jobs.split(",")]
    chosen = [m for m in args.modes.split(",") if m]
    for m in chosen:
        if m not in ("floor", "split", "parts"):
            ap.error("no mode %r (floor, split, parts)" % m)
    firsts = ["split-%d" % int(p) for p in args.first.split(",") if p]
    others = ["other"] if args.compare else []
    oparts = ["oparts"] if args.compare and "parts" in chosen else []
    all_modes = ["floor", "split"] + firsts + others + ["parts"] + ["oparts", "slurm"]
    modes = [m for m in ["split"] if m in chosen] + firsts + others + [m for m in ["parts"] if m in chosen] + oparts + (
        ["slurm"] if args.slurm else [])
    print("machine: %d processors; load average %.1f at the start; runs %s" % (
        cpus, os.getloadavg()[0], "pinned with taskset to N processors (single: 1)" if PIN else "not pinned"))

    for ncol in columns:
        data = generate(args.sample, ncol, max(sizes))
        # The fixed cost of a chunk: the load alone.
        header = table(data, 0)
        folder = single_folder(data)
        load = [timed(pinned([gridmean], 1), folder, header) for _ in range(args.rounds)]
        print("\n%d value column(s): load alone (a chunk's fixed cost): wall %.2f s, CPU %.2f s" % (
            ncol, med([w for w, _ in load]), med([c for _, c in load])))
        for n in sizes:
            path = table(data, n)
            single = []
            runs = {(m, j): [] for m in all_modes for j in job_counts}
            part_names = {j: parts(path, j) for j in job_counts if "floor" in chosen}
            merges = []
            out_bytes = 0
            checks = {}
            for rnd in range(args.rounds):
                folder = single_folder(data)
                single_summary = os.path.join(OUT, "single.out")
                single.append(timed(pinned([gridmean], 1), folder, path, single_summary))
                out_bytes = os.path.getsize(single_summary) + sum(
                    os.path.getsize(os.path.join(folder, f)) for f in series_files(folder))
                ctx = (split, gridmean, data, path, folder, single_summary)
                # Rounds alternate the job counts and the modes.
                for jobs in (job_counts if rnd % 2 == 0 else job_counts[::-1]):
                    if "floor" in chosen:
                        runs[("floor", jobs)].append(floor_run(gridmean, data, part_names[jobs]))
                    for mode in (modes if rnd % 2 == 0 else modes[::-1]):
                        result, check = run_mode(mode, jobs, args, ctx)
                        runs[(mode, jobs)].append(result)
                        if check and checks.get((mode, jobs), "same") == "same":
                            checks[(mode, jobs)] = check
                if not args.no_merge_alone:
                    # The merge alone, on a finished work folder.
                    jobs = job_counts[-1]
                    work = os.path.join(OUT, "merge-work")
                    shutil.rmtree(work, ignore_errors=True)
                    out = fresh(os.path.join(OUT, "merge"))
                    subprocess.run([split, "--split-only", "-n", str(jobs), "-w", work, "-d", data, path],
                                   check=True, stdout=subprocess.DEVNULL)
                    for k in range(1, jobs + 1):
                        if os.path.isdir(os.path.join(work, "chunk-%04d" % k)):
                            subprocess.run([split, "--run-chunk", str(k), "-w", work, "-g", gridmean], check=True)
                    merges.append(timed([split, "--merge-only", "-w", work, "-o", out], OUT)[0])
                    shutil.rmtree(work, ignore_errors=True)
                    fresh(out)
                fresh(folder)
            for name in {name for names in part_names.values() for name in names}:
                os.remove(name)
            base = med([w for w, _ in single])
            print("\n%d value column(s), %d records, %.0f MB out; single run (1 processor): wall %.2f s "
                  "(rounds %s), CPU %.2f s" % (ncol, n, out_bytes / 1e6, base,
                                              " ".join("%.2f" % w for w, _ in single), med([c for _, c in single])))
            print("%5s %8s %8s %14s %8s %8s %8s %7s" % (
                "N", "mode", "wall s", "spread s", "CPU s", "/single", "/parts", "check"))
            for jobs in job_counts:
                parts_wall = med([w for w, _ in runs[("parts", jobs)]]) if runs[("parts", jobs)] else float("nan")
                for mode in all_modes:
                    r = runs[(mode, jobs)]
                    if not r:
                        continue
                    walls = [w for w, _ in r]
                    wall = med(walls)
                    print("%5d %8s %8.2f %6.2f-%-7.2f %8.2f %8.2f %8.2f %7s" % (
                        jobs, mode, wall, min(walls), max(walls), med([c for _, c in r]), wall / base,
                        wall / parts_wall, checks.get((mode, jobs), "")))
                    print("%5s %8s rounds: %s" % ("", "", " ".join("%.2f" % w for w in walls)))
                sys.stdout.flush()
            if merges:
                print("merge alone (-n %d): %.2f s, %.0f MB/s (the whole output over the merge's wall time)" % (
                    job_counts[-1], med(merges), out_bytes / 1e6 / med(merges)))
            bad = {k: v for k, v in checks.items() if v != "same"}
            if bad:
                raise SystemExit("outputs differ from the single run's: %s" % bad)

    if args.crossover:
        data = generate(args.sample, 1, max(max(sizes), 1000000))
        print("\ncrossover, 1 value column: median wall time of the split over the single run's")
        jobs = [2, 4, 8]
        print("%10s %10s " % ("records", "single s") + " ".join("%8s" % ("-j %d" % j) for j in jobs))
        for n in [10000, 30000, 100000, 300000, 1000000]:
            path = table(data, n)
            single, by_jobs = [], {j: [] for j in jobs}
            for _ in range(args.rounds):
                folder = single_folder(data)
                single.append(timed([gridmean], folder, path)[0])
                fresh(folder)
                for j in jobs:
                    out = fresh(os.path.join(OUT, "split"))
                    by_jobs[j].append(timed([split, "-n", str(j), "-j", str(j), "-d", data, "-o", out,
                                           "-g", gridmean] + (["-r", args.runner] if args.runner else []) + [path], OUT)[0])
                    fresh(out)
            base = med(single)
            print("%10d %10.2f " % (n, base) + " ".join("%8.2f" % (med(by_jobs[j]) / base) for j in jobs))
            sys.stdout.flush()

    shutil.rmtree(OUT, ignore_errors=True)
    if args.remove_data:
        for ncol in set(columns + [1]):
            shutil.rmtree(os.path.join(DATA, "split-%d" % ncol), ignore_errors=True)
    print("\nload average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
