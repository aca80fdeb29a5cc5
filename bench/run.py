#!/usr/bin/env python3
"""Times gridmean against its floors on full-size generated data.

    python3 bench/run.py [--rounds N] [--update-checksums]

Generates the inputs once with gridmean-sample (bench/data/, ignored by git),
builds everything in Release (build-bench/), then runs round-robin, for
several rounds:

  (c) floor_parse: read the 108 monthly files and convert every number with
      std::from_chars into a float array, nothing else;
  (d) floor_write: write as many lines and bytes as the full run's outputs;
  load: gridmean with a header-only record table (the load alone);
  full: gridmean with 100 000 records over 10 value columns;
  narrow: gridmean with 1 000 000 records over 1 value column (and its load
      alone, to get the record phase's rate).

It prints the medians, the per-round ratios to the floors, the ratios of the
fastest rounds (steadier on a shared machine), the peak memory of
the full and narrow runs, and checks the SHA-256 of the full run's standard
output and series files against bench/checksums-full.txt, so that a change
that alters one output byte shows up.
"""
import argparse
import hashlib
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.path.join(ROOT, "bench", "data")
OUT = os.path.join(ROOT, "bench", "out")
CHECKSUMS = os.path.join(ROOT, "bench", "checksums-full.txt")


def sh(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build():
    sh(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DGRIDMEAN_BENCH=ON",
        "-DGRIDMEAN_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", BUILD, "-j2", "--target", "gridmean", "gridmean-sample", "floor_parse",
        "floor_write"], stdout=subprocess.DEVNULL)


def generate(name, args):
    folder = os.path.join(DATA, name)
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    sh([os.path.join(BUILD, "gridmean-sample"), "--out", folder, "--rare", "0", "--seed", "7"] + args,
       stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "header.csv"), "w") as f:
        with open(os.path.join(folder, "records.csv")) as r:
            f.write(r.readline())
    open(stamp, "w").close()
    return folder


def workdir(name, data):
    """A fresh folder that links the monthly files, for the series files."""
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for f in os.listdir(data):
        if f.startswith("PM_Jorv_"):
            os.symlink(os.path.join(data, f), os.path.join(folder, f))
    return folder


def timed(cmd, cwd, stdin_path=None, stdout_path=os.devnull):
    with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path, "wb") as fout:
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdin=fin, stdout=fout, check=True)
        return time.perf_counter() - t0


def peak_kib(cmd, cwd, stdin_path):
    with open(stdin_path, "rb") as fin:
        r = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, stdin=fin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return -1


def checksums(folder, stdout_path):
    sums = {}
    for f in sorted(os.listdir(folder)):
        path = os.path.join(folder, f)
        if not f.startswith("PM_Jorv_") and os.path.isfile(path):
            sums[f] = hashlib.sha256(open(path, "rb").read()).hexdigest()
    sums["stdout"] = hashlib.sha256(open(stdout_path, "rb").read()).hexdigest()
    return sums


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--update-checksums", action="store_true")
    args = ap.parse_args()

    build()
    os.makedirs(OUT, exist_ok=True)
    full = generate("full", ["--columns", "10", "--records", "100000"])
    narrow = generate("narrow", ["--columns", "1", "--records", "1000000"])
    gm = os.path.join(BUILD, "gridmean")
    w_full, w_load = workdir("full", full), workdir("load", full)
    w_narrow, w_nload = workdir("narrow", narrow), workdir("narrow-load", narrow)
    floor_out = os.path.join(OUT, "floor-write")
    os.makedirs(floor_out, exist_ok=True)
    full_stdout = os.path.join(OUT, "full.stdout")

    times = {k: [] for k in ("c", "d", "load", "full", "narrow", "narrow_load")}
    for rnd in range(args.rounds):
        times["c"].append(timed([os.path.join(BUILD, "bench", "floor_parse")], full))
        times["load"].append(timed([gm], w_load, os.path.join(full, "header.csv")))
        times["full"].append(timed([gm], w_full, os.path.join(full, "records.csv"), full_stdout))
        outputs = [full_stdout] + [os.path.join(w_full, f) for f in sorted(os.listdir(w_full))
                                   if f.endswith(".csv") and not f.startswith("PM_Jorv_")]
        times["d"].append(timed([os.path.join(BUILD, "bench", "floor_write"), floor_out] + outputs, OUT))
        times["narrow_load"].append(timed([gm], w_nload, os.path.join(narrow, "header.csv")))
        times["narrow"].append(timed([gm], w_narrow, os.path.join(narrow, "records.csv"),
                                     os.path.join(OUT, "narrow.stdout")))
        c, d = times["c"][-1], times["d"][-1]
        rate = 1e6 / max(times["narrow"][-1] - times["narrow_load"][-1], 1e-9)
        print("round %d: c %.3f s, d %.3f s, load %.3f s (%.2f x c), full %.3f s (%.2f x (c+d)), "
              "narrow %.3f s, record phase %.2f M records/s" % (
                  rnd + 1, c, d, times["load"][-1], times["load"][-1] / c, times["full"][-1],
                  times["full"][-1] / (c + d), times["narrow"][-1], rate / 1e6))
        sys.stdout.flush()

    med = {k: statistics.median(v) for k, v in times.items()}
    print()
    print("medians over %d rounds:" % args.rounds)
    for k in ("c", "d", "load", "full", "narrow_load", "narrow"):
        print("  %-12s %.3f s" % (k, med[k]))
    print("  load / c           %.2f   (target <= 1.2)" % (med["load"] / med["c"]))
    print("  full / (c + d)     %.2f   (target <= 1.5)" % (med["full"] / (med["c"] + med["d"])))
    print("  narrow record phase %.2f M records/s (target >= 1.0)" % (
        1e6 / (med["narrow"] - med["narrow_load"]) / 1e6))

    # The fastest round of each run: the least disturbed by other work on a
    # shared machine, so a steadier comparison than the medians.
    best = {k: min(v) for k, v in times.items()}
    print("fastest rounds: load / c %.2f, full / (c + d) %.2f, narrow record phase %.2f M records/s" % (
        best["load"] / best["c"], best["full"] / (best["c"] + best["d"]),
        1e6 / max(best["narrow"] - best["narrow_load"], 1e-9) / 1e6))

    store_full = 10 * 12 * 3 * 140 * 110 * 3 * 4 + 140 * 110 * 3 * 4
    store_narrow = 1 * 12 * 3 * 140 * 110 * 3 * 4 + 140 * 110 * 3 * 4
    pf = peak_kib([gm], w_full, os.path.join(full, "records.csv"))
    pn = peak_kib([gm], w_narrow, os.path.join(narrow, "records.csv"))
    print("peak memory: full %.1f MB (store %.1f MB, %+.1f MB); narrow %.1f MB (store %.1f MB, %+.1f MB)" % (
        pf / 1024, store_full / 2**20, pf / 1024 - store_full / 2**20,
        pn / 1024, store_narrow / 2**20, pn / 1024 - store_narrow / 2**20))

    sums = checksums(w_full, full_stdout)
    text = "".join("%s  %s\n" % (v, k) for k, v in sorted(sums.items()))
    if args.update_checksums or not os.path.exists(CHECKSUMS):
        open(CHECKSUMS, "w").write(text)
        print("checksums written to %s" % os.path.relpath(CHECKSUMS, ROOT))
    elif open(CHECKSUMS).read() == text:
        print("outputs: identical to bench/checksums-full.txt")
    else:
        print("outputs: DIFFER from bench/checksums-full.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
