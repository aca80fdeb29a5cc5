#!/usr/bin/env python3
"""Times the R and Python packages against gridmean run by hand.

    /usr/bin/python3 bench/packages_run.py [--programs build] [--rounds 5] [--records 1e5,1e6] [--jobs 4]

(a python3 with pandas: the bench takes the monthly file names from the package).

Generates one narrow data set (one value column) with gridmean-sample into
bench/data/packages/ (ignored by git), then, for every table size, runs in
alternated rounds:

  cli:          gridmean < table > summary in a fresh folder of links to the
                monthly files (what the packages wrap);
  r, explain F: gridmean_run(records, monthly, explain = FALSE) in Rscript,
                the records already in memory as a data.frame (read with
                fread before the clock starts): writing the table, the run
                and reading the summary back are timed;
  r, explain T: the same with explain = TRUE (gridmean-explain beside it);
  py, explain F / T: gridmean.run(...) in /usr/bin/python3, the records a
                DataFrame read before the clock starts.

  r / py, jobs J: explain = FALSE, jobs = J (gridmean-split -j J --parts),
                for every J of --jobs (none by default);
  explain:      gridmean-explain alone on the table, by hand (what the
                packages' explain = TRUE adds, side by side).

series = FALSE throughout. Every run starts with the disk synced. It prints
every round's wall time, the medians and each one's ratio to the CLI's
median, and the CPU time (R's own only with one job: R starts the programs
detached, so their CPU time is not R's children's); and, once per size,
where a package's time goes: its table write,
the read of the summary and of the verdicts, timed alone in process.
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
DATA = os.path.join(ROOT, "bench", "data", "packages")
OUT = os.path.join(ROOT, "bench", "out", "packages")
PYTHON = "/usr/bin/python3"

R_RUN = r"""
args <- commandArgs(TRUE)
suppressMessages(library(gridmean))
records <- as.data.frame(data.table::fread(args[1]))
t0 <- proc.time()
r <- gridmean_run(records, args[2], explain = as.logical(args[3]), program = args[4], jobs = as.integer(args[5]))
t <- proc.time() - t0
cat(sprintf("%.3f %.3f %d\n", t[["elapsed"]], sum(t[c(1, 2, 4, 5)], na.rm = TRUE), nrow(r$summary)))
"""

R_PHASES = r"""
args <- commandArgs(TRUE)
suppressMessages(library(gridmean))
records <- as.data.frame(data.table::fread(args[1]))
tm <- function(e) system.time(e)[["elapsed"]]
f <- tempfile()
check <- tm(recs <- gridmean:::check_records(records))
write <- tm(gridmean:::write_table(recs, f))
summary <- tm(gridmean:::read_summary(args[2], TRUE))
verdicts <- tm(gridmean:::read_verdicts(args[3]))
unlink(f)
cat(sprintf("check %.3f  write %.3f  read summary %.3f  read verdicts %.3f\n", check, write, summary, verdicts))
"""

PY_RUN = r"""
import os, sys, time
import pandas as pd
import gridmean
records = pd.read_csv(sys.argv[1])
t0, c0 = time.perf_counter(), os.times()
r = gridmean.run(records, sys.argv[2], explain=sys.argv[3] == "TRUE", program=sys.argv[4], jobs=int(sys.argv[5]))
t, c = time.perf_counter() - t0, os.times()
cpu = sum(getattr(c, k) - getattr(c0, k) for k in ("user", "system", "children_user", "children_system"))
print(f"{t:.3f} {cpu:.3f} {len(r.summary)}")
"""

PY_PHASES = r"""
import sys, tempfile, time, os
import pandas as pd
from gridmean import _table, _outputs
records = pd.read_csv(sys.argv[1])
def tm(f):
    t = time.perf_counter(); v = f(); return time.perf_counter() - t, v
check, recs = tm(lambda: _table.check_records(records))
fd, path = tempfile.mkstemp(); os.close(fd)
write, _ = tm(lambda: _table.write_table(recs, path))
os.remove(path)
summary, _ = tm(lambda: _outputs.read_summary(sys.argv[2]))
verdicts, _ = tm(lambda: _outputs.read_verdicts(sys.argv[3]))
print(f"check {check:.3f}  write {write:.3f}  read summary {summary:.3f}  read verdicts {verdicts:.3f}")
"""


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def generate(sample, records):
    stamp = os.path.join(DATA, ".complete-%d" % records)
    if not os.path.exists(stamp):
        shutil.rmtree(DATA, ignore_errors=True)
        subprocess.run([sample, "--out", DATA, "--columns", "1", "--records", str(records), "--seed", "13"],
                       check=True, stdout=subprocess.DEVNULL)
        open(stamp, "w").close()


def table(records):
    path = os.path.join(DATA, "records-%d.csv" % records)
    if not os.path.exists(path):
        with open(os.path.join(DATA, "records.csv"), "rb") as fin, open(path, "wb") as fout:
            for i, line in enumerate(fin):
                if i > records:
                    break
                fout.write(line)
    return path


sys.path.insert(0, os.path.join(ROOT, "python", "src"))
from gridmean._names import monthly_file_names as monthly_names  # noqa: E402  (the package's one list)


def cli(programs, path, program="gridmean"):
    """gridmean (or gridmean-explain) by hand: wall and CPU seconds, and the folder of its outputs."""
    work = tempfile.mkdtemp(prefix="cli-", dir=OUT)
    for name in monthly_names():
        os.symlink(os.path.join(DATA, name), os.path.join(work, name))
    os.sync()
    c0, t0 = cpu_children(), time.perf_counter()
    with open(path, "rb") as fin, open(os.path.join(work, "summary.csv"), "wb") as fout:
        subprocess.run([os.path.join(programs, program)], cwd=work, stdin=fin, stdout=fout, check=True,
                       stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0, cpu_children() - c0, work


def package(kind, explain, programs, path, env, jobs=1):
    os.sync()
    if kind == "r":
        command = ["Rscript", "-e", R_RUN, path, DATA, explain, programs, str(jobs)]
    else:
        command = [PYTHON, "-c", PY_RUN, path, DATA, explain, programs, str(jobs)]
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode:
        sys.exit(f"{kind} explain={explain}: {done.stderr}")
    wall, cpu, _ = done.stdout.split()
    return float(wall), float(cpu)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--records", default="1e5,1e6")
    parser.add_argument("--jobs", default="", help="also time jobs = J (explain off) for these J, e.g. 4")
    args = parser.parse_args()
    programs = os.path.abspath(args.programs)
    sizes = [int(float(s)) for s in args.records.split(",")]
    os.makedirs(OUT, exist_ok=True)
    generate(os.path.join(programs, "gridmean-sample"), max(sizes))

    library = os.path.join(OUT, "rlib")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    subprocess.run(["R", "CMD", "INSTALL", "-l", library, os.path.join(ROOT, "r")], check=True,
                   capture_output=True)
    env = dict(os.environ, R_LIBS=library, PYTHONPATH=os.path.join(ROOT, "python", "src"))

    variants = [("cli", None, 1), ("explain", None, 1), ("r", "FALSE", 1), ("r", "TRUE", 1), ("py", "FALSE", 1),
                ("py", "TRUE", 1)]
    for j in (int(x) for x in args.jobs.split(",") if x):
        variants += [("r", "FALSE", j), ("py", "FALSE", j)]
    for size in sizes:
        path = table(size)
        times = {v: [] for v in variants}
        cpus = {v: [] for v in variants}
        last_cli = None
        for rnd in range(args.rounds):
            order = variants[rnd % len(variants):] + variants[: rnd % len(variants)]
            for v in order:
                if v[0] == "cli":
                    wall, cpu, work = cli(programs, path)
                    if last_cli:
                        shutil.rmtree(last_cli, ignore_errors=True)
                    last_cli = work
                elif v[0] == "explain":
                    wall, cpu, work = cli(programs, path, "gridmean-explain")
                    shutil.rmtree(work, ignore_errors=True)
                else:
                    wall, cpu = package(v[0], v[1], programs, path, env, v[2])
                times[v].append(wall)
                cpus[v].append(cpu)
        print(f"\n{size} records, one value column, series = FALSE, {args.rounds} alternated rounds")
        base = statistics.median(times[("cli", None, 1)])
        for v in variants:
            name = v[0] if v[1] is None else f"{v[0]}, explain {v[1][0]}" + (f", jobs {v[2]}" if v[2] > 1 else "")
            med = statistics.median(times[v])
            rounds = " ".join(f"{t:.2f}" for t in times[v])
            own = " (R's own)" if v[0] == "r" and v[2] == 1 else ""
            print(f"  {name:16} wall {med:6.2f} s  x{med / base:4.2f}  cpu {statistics.median(cpus[v]):6.2f} s{own}"
                  f"   rounds: {rounds}")
        # Where a package's time goes, on this size's outputs.
        verdicts = os.path.join(last_cli, "verdicts.csv")
        with open(path, "rb") as fin, open(verdicts, "wb") as fout:
            subprocess.run([os.path.join(programs, "gridmean-explain")], cwd=last_cli, stdin=fin, stdout=fout,
                           stderr=subprocess.DEVNULL)
        summary = os.path.join(last_cli, "summary.csv")
        for kind, script, command in (("r", R_PHASES, ["Rscript", "-e"]), ("py", PY_PHASES, [PYTHON, "-c"])):
            done = subprocess.run(command + [script, path, summary, verdicts], capture_output=True, text=True,
                                  env=env)
            print(f"  {kind} phases: {done.stdout.strip() or done.stderr.strip()}")
        shutil.rmtree(last_cli, ignore_errors=True)


if __name__ == "__main__":
    main()
