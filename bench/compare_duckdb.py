#!/usr/bin/env python3
"""Times gridmean against its DuckDB peer (bench/duckdb_peer) on the same data.

    python3 bench/compare_duckdb.py [--sets narrow,narrow10m] [--rounds N] [--gridmean PATH]
                                    [--check-records N] [--check-only] [--no-drop-caches]

The sets, generated once with gridmean-sample --rare 0 --seed 7 into
bench/data/ (narrow is the folder bench/compare_builds.py uses):

  narrow:    1 value column,  1 000 000 records;
  narrow10m: 1 value column, 10 000 000 records;
  full:      10 value columns, every cell, 100 000 records (agreement only).

First an agreement check: both programs run on the first --check-records
records of every set named (default 10 000), and the peer's summary and
series files are compared with gridmean's, row by row: the same records
located, in the same order, with the same identifier, cell and window; the
series values the same at gridmean's three significant digits; the means
within half a unit of the third digit of gridmean's, give or take the
rounding of a sum of 36 4-byte reals (the peer averages in 8-byte reals,
gridmean sums in 4-byte reals, so a mean at a rounding tie may print one
unit apart: those are counted and the first shown).

Then, unless --check-only, for each round and each timed set (not full),
gridmean and the peer run one after the other, the order alternating from
round to round, each in a fresh folder linking the monthly files. Before
every run the disk is synced and, where this user may, the page cache
dropped. Prints every round (wall-clock and CPU seconds, user + system, of
each program, and peer / gridmean), then the medians and ratios per set.

gridmean is build/gridmean, else build-compare/gridmean (a Release build);
gridmean-sample is taken from beside it. The peer needs Node.js and
`npm ci` in bench/duckdb_peer (see docs/DEVELOPING.md). On a shared machine
run it under the exclusive CPU lock.
"""
import argparse
import csv
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_builds as cb  # noqa: E402  (data generation, work folders, sync)

ROOT = cb.ROOT
PEER = os.path.join(HERE, "duckdb_peer", "peer.mjs")
SETS = {
    "narrow": ["--columns", "1", "--records", "1000000"],
    "narrow10m": ["--columns", "1", "--records", "10000000"],
    "full": ["--columns", "10", "--records", "100000"],
}
TIMED = ("narrow", "narrow10m")


def find_gridmean(given):
    if given:
        return os.path.abspath(given)
    for folder in ("build", "build-compare"):
        path = os.path.join(ROOT, folder, "gridmean")
        if os.access(path, os.X_OK):
            return path
    sys.exit("no gridmean in build/ or build-compare/: build it (Release) or give --gridmean")


def commands(program, gridmean, folder, records):
    """The command line of one run in `folder`, and the file its standard input comes from."""
    if program == "gridmean":
        return [gridmean], records
    return ["node", PEER, records, "--data", folder, "--out", folder, "--threads", "2"], None


def run(program, gridmean, folder, records):
    """Runs one program; returns (wall seconds, CPU seconds (user + system))."""
    report = os.path.join(folder, "time.txt")
    cmd, stdin_path = commands(program, gridmean, folder, records)
    fin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(os.path.join(folder, "stdout.txt"), "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S"] + cmd, cwd=folder, stdin=fin, stdout=fout)
        seconds = time.perf_counter() - t0
    if stdin_path:
        fin.close()
    if p.returncode != 0:
        sys.exit("%s ended with status %d in %s" % (program, p.returncode, folder))
    with open(report) as f:
        user, system = f.read().split()[-2:]
    os.remove(report)
    return seconds, float(user) + float(system)


# gridmean's outputs, read back: fields padded with blanks, lines ending with
# a blank and CR LF, the summary after 109 progress lines, a series row
# followed by a line holding a single blank.
def gridmean_rows(path, skip):
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    out = []
    for line in lines[skip:]:
        if line.strip():
            out.append([field.strip() for field in line.split(",")])
    return out[0], out[1:]


def peer_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def e12_3(value, single=True):
    """The three significant digits gridmean would print, as a comparable text;
    of the value as a 4-byte real unless single is False."""
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return "%.2e" % (f32(value) if single else value)


def f32(value):
    """The value rounded to a 4-byte real (a double sum or quotient of two 4-byte
    reals rounded so is the 4-byte operation's result)."""
    return struct.unpack("f", struct.pack("f", value))[0] if math.isfinite(value) else value


def as_float(text):
    return float(text.replace("Infinity", "inf"))


def agreement(gm_folder, peer_folder, name):
    """Compares the peer's outputs with gridmean's; returns True when they agree."""
    gm_head, gm = gridmean_rows(os.path.join(gm_folder, "stdout.txt"), 109)
    peer_head, peer = peer_rows(os.path.join(peer_folder, "summary.csv"))
    values = gm_head[3:]
    ok = True
    print("%s: gridmean located %d records, the peer %d" % (name, len(gm), len(peer)))
    if len(gm) != len(peer) or peer_head[3:] != values:
        print("%s: DIFFER in the records located or the columns (%s against %s)" % (name, peer_head, gm_head))
        return False
    cells = sum(1 for g, p in zip(gm, peer) if g[:3] != p[:3])
    ties = []
    far = []
    for row, (g, p) in enumerate(zip(gm, peer)):
        for k in range(len(values)):
            got, want = float(p[3 + k]), as_float(g[3 + k])
            if e12_3(got, single=False) == e12_3(want) or (math.isinf(got) and math.isinf(want)):
                continue
            # Half a unit of the third significant digit of gridmean's mean,
            # plus what summing up to 36 months in 4-byte reals may lose.
            half = 0.5 * 10.0 ** (math.floor(math.log10(abs(want))) - 2) if want else 0.0
            slack = abs(want) * 36 * 2.0 ** -24
            (ties if abs(got - want) <= half + slack else far).append((row + 1, values[k], p[3 + k], g[3 + k]))
    print("%s: identifier or cell differ in %d rows" % (name, cells))
    print("%s: means with other digits: %d of %d, %d of them beyond a rounding tie" % (
        name, len(ties) + len(far), len(gm) * len(values), len(far)))
    for row, column, got, want in (far + ties)[:5]:
        print("    row %d %s: peer %s, gridmean %s" % (row, column, got, want))
    ok = cells == 0 and not far

    # Whether the differing means are the 4-byte sums alone: each redone
    # from the peer's own series values, summed month by month in 4-byte
    # reals as gridmean does, must print gridmean's digits.
    redone = 0
    series = {}
    for column in values:
        series[column] = (gridmean_rows(os.path.join(gm_folder, column + ".csv"), 0)[1],
                          peer_rows(os.path.join(peer_folder, column + ".csv"))[1])
    for row, column, _, want in ties + far:
        months = [float(v) for v in series[column][1][row - 1][5:] if v]
        total = 0.0
        for v in months:
            total = f32(total + f32(v))
        redone += e12_3(f32(total / len(months))) == e12_3(as_float(want))
    if ties or far:
        print("%s: of these, redone from the peer's series values in 4-byte sums: %d print gridmean's digits" % (
            name, redone))

    for column in values:
        gs, ps = series[column]
        windows = sum(1 for g, p in zip(gs, ps) if g[:5] != p[:5])
        months = sum(1 for g, p in zip(gs, ps) if len(g) - 5 != sum(1 for v in p[5:] if v))
        digits = sum(1 for g, p in zip(gs, ps) for a, b in zip(g[5:], p[5:]) if e12_3(as_float(a)) != e12_3(float(b)))
        good = len(gs) == len(ps) and windows == 0 and months == 0 and digits == 0
        print("%s: series %s.csv: %d rows against %d; windows differ %d, month counts %d, values %d: %s" % (
            name, column, len(ps), len(gs), windows, months, digits, "agree" if good else "DIFFER"))
        ok = ok and good
    return ok


def head_of(records, count, folder):
    path = os.path.join(folder, "records-first-%d.csv" % count)
    with open(records) as src, open(path, "w") as dst:
        for i, line in enumerate(src):
            if i > count:
                break
            dst.write(line)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sets", default="narrow,narrow10m")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--gridmean", default=None, help="the gridmean to time (default: build/gridmean)")
    ap.add_argument("--check-records", type=int, default=10000)
    ap.add_argument("--check-only", action="store_true")
    ap.add_argument("--no-drop-caches", action="store_true")
    args = ap.parse_args()
    sets = [s for s in args.sets.split(",") if s]
    for s in sets:
        if s not in SETS:
            sys.exit("unknown set %r (%s)" % (s, ", ".join(SETS)))
    if not os.path.isdir(os.path.join(HERE, "duckdb_peer", "node_modules", "@duckdb")):
        sys.exit("the peer's packages are missing: run `npm ci` in bench/duckdb_peer")

    gridmean = find_gridmean(args.gridmean)
    sample = os.path.join(os.path.dirname(gridmean), "gridmean-sample")
    drop = not args.no_drop_caches and os.access(cb.DROP_CACHES, os.W_OK)
    version = subprocess.run(["node", "-e", "console.log(require('./package.json').dependencies['@duckdb/node-api'])"],
                             cwd=os.path.join(HERE, "duckdb_peer"), stdout=subprocess.PIPE, text=True).stdout.strip()
    print("gridmean: %s" % gridmean)
    print("peer:     node %s (@duckdb/node-api %s, 2 threads)" % (PEER, version))
    print("between runs: sync%s" % (" and page cache dropped" if drop else " (page cache not dropped)"))
    data = {s: cb.generate(sample, s, SETS[s]) for s in sets}
    os.makedirs(cb.OUT, exist_ok=True)

    agree = True
    for s in sets:
        records = head_of(os.path.join(data[s], "records.csv"), args.check_records, cb.OUT)
        folders = {}
        for program in ("gridmean", "peer"):
            folders[program] = cb.fresh_workdir("duckdb-check-%s-%s" % (s, program), data[s])
            run(program, gridmean, folders[program], records)
        agree = agreement(folders["gridmean"], folders["peer"], "%s, first %d records" % (s, args.check_records)) \
            and agree
    if args.check_only:
        return 0 if agree else 1

    timed = [s for s in sets if s in TIMED]
    times = {(s, p): [] for s in timed for p in ("gridmean", "peer")}
    cpu = {(s, p): [] for s in timed for p in ("gridmean", "peer")}
    print()
    for rnd in range(args.rounds):
        order = ["gridmean", "peer"] if rnd % 2 == 0 else ["peer", "gridmean"]
        for s in timed:
            for program in order:
                folder = cb.fresh_workdir("duckdb-%s-%s" % (s, program), data[s])
                cb.settle(drop)
                sec, cpu_sec = run(program, gridmean, folder, os.path.join(data[s], "records.csv"))
                times[(s, program)].append(sec)
                cpu[(s, program)].append(cpu_sec)
                shutil.rmtree(folder)  # gigabytes at 10^7 records
            g, p = times[(s, "gridmean")][-1], times[(s, "peer")][-1]
            cg, cp = cpu[(s, "gridmean")][-1], cpu[(s, "peer")][-1]
            print("round %d %-9s (%s first): wall gridmean %.3f s, peer %.3f s, peer/gridmean %.2f;"
                  "  cpu gridmean %.2f s, peer %.2f s, peer/gridmean %.2f" % (
                      rnd + 1, s, order[0], g, p, p / g, cg, cp, cp / cg))
            sys.stdout.flush()

    print()
    for s in timed:
        for label, table in (("wall", times), ("cpu", cpu)):
            g, p = table[(s, "gridmean")], table[(s, "peer")]
            ratios = [b / a for a, b in zip(g, p)]
            print("%-9s %-4s median gridmean %.3f s, peer %.3f s; ratio of medians %.2f; median of round ratios %.2f" % (
                s, label, statistics.median(g), statistics.median(p), statistics.median(p) / statistics.median(g),
                statistics.median(ratios)))
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
