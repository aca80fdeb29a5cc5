#!/usr/bin/env python3
"""Times gridmean-explain against gridmean on the same record table.

    python3 bench/explain_run.py [--programs build] [--rounds 5] [--records 1000000]
                                 [--columns 1] [--args "--map m.svg"]

Generates one data set with gridmean-sample into bench/data/explain/ (ignored
by git; made again when the options change), then runs in alternated rounds,
each in a fresh folder of links to the monthly files and with the disk synced
before every run:

  gridmean:          gridmean < records.csv > summary.csv (the series files
                     written beside, as the packages have them written);
  gridmean-explain:  gridmean-explain [ARGS] < records.csv > verdicts.csv.

Prints every round's wall and CPU time, the medians and explain's ratio to
gridmean's median. Run it inside the bench lock, on a quiet machine.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "data", "explain")


def generate(programs, records, columns):
    stamp = os.path.join(DATA, "made-with")
    wanted = f"records {records} columns {columns} missing 0.05 seed 1\n"
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    shutil.rmtree(DATA, ignore_errors=True)
    os.makedirs(DATA)
    subprocess.run([os.path.join(programs, "gridmean-sample"), "--out", DATA, "--records", str(records),
                    "--columns", str(columns), "--missing", "0.05", "--seed", "1"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(stamp, "w") as f:
        f.write(wanted)


def timed_run(argv, folder):
    """Wall and CPU seconds of one run in `folder`, records.csv on standard input."""
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(os.path.join(DATA, "records.csv"), "rb") as table, \
            open(os.path.join(folder, "out.csv"), "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=folder, stdin=table, stdout=out, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status not in (0, 1):
        sys.exit(f"{argv[0]} ended with status {status}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def fresh_folder():
    folder = tempfile.mkdtemp(prefix="explain-bench-")
    for name in os.listdir(DATA):
        if name.startswith("PM_Jorv_"):
            os.symlink(os.path.join(DATA, name), os.path.join(folder, name))
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--programs", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--columns", type=int, default=1)
    ap.add_argument("--args", default="", help="options for gridmean-explain")
    a = ap.parse_args()
    programs = os.path.abspath(a.programs)
    generate(programs, a.records, a.columns)
    runs = {
        "gridmean": [os.path.join(programs, "gridmean")],
        "gridmean-explain": [os.path.join(programs, "gridmean-explain"), *a.args.split()],
    }
    times = {name: [] for name in runs}
    for round_ in range(a.rounds):
        order = list(runs) if round_ % 2 == 0 else list(reversed(runs))
        for name in order:
            folder = fresh_folder()
            try:
                wall, cpu = timed_run(runs[name], folder)
            finally:
                shutil.rmtree(folder)
            times[name].append((wall, cpu))
            print(f"round {round_ + 1} {name:17s} wall {wall:7.3f} s  cpu {cpu:7.3f} s", flush=True)
    base = statistics.median(w for w, _ in times["gridmean"])
    print(f"\n{a.records} records, {a.columns} value column(s), explain args '{a.args}'")
    for name, t in times.items():
        wall = statistics.median(w for w, _ in t)
        cpu = statistics.median(c for _, c in t)
        print(f"{name:17s} median wall {wall:7.3f} s  cpu {cpu:7.3f} s  ratio {wall / base:5.2f}")


if __name__ == "__main__":
    main()
