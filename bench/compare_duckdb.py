#!/usr/bin/env python3
"""Times gridmean against its peers (bench/duckdb_peer, bench/polars_peer) on the same data.

    python3 bench/compare_duckdb.py [--sets narrow,narrow10m] [--rounds N] [--gridmean PATH]
                                    [--peers duckdb,polars] [--cores N]
                                    [--check-records N] [--check-only] [--no-drop-caches]

--peers names the peers (default duckdb). --cores N pins every run with
taskset to processors 0..N-1 and gives each peer N threads (DuckDB's
threads, POLARS_MAX_THREADS); without it DuckDB runs with 2 threads and
Polars with its default, unpinned.

The sets, generated once with gridmean-sample --rare 0 --seed 7 into
bench/data/ (narrow is the folder bench/compare_builds.py uses):

  narrow:    1 value column,  1 000 000 records;
  narrow10m: 1 value column, 10 000 000 records;
  full:      10 value columns, every cell, 100 000 records (agreement only);
  full1m:    10 value columns, every cell, 1 000 000 records (agreement only;
             bench/equal_cores.py times it).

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
# Each peer: its folder under bench/, the package whose presence shows that
# `npm ci` ran there, and whether its means are 4-byte reals (written as the
# shortest text that reads back as the same 4-byte real: read as an 8-byte
# real, such a text may print other digits than the 4-byte value does).
PEERS = {
    "duckdb": ("duckdb_peer", "@duckdb/node-api", False),
    "polars": ("polars_peer", "nodejs-polars-linux-x64-gnu", True),
}
SETS = {
    "narrow": ["--columns", "1", "--records", "1000000"],
    "narrow10m": ["--columns", "1", "--records", "10000000"],
    "full": ["--columns", "10", "--records", "100000"],
    "full1m": ["--columns", "10", "--records", "1000000"],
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


def pinned(cmd, cores):
    """`cmd` run on processors 0..cores-1 (taskset); as it is for None."""
    if cores is None:
        return cmd
    return ["taskset", "-c", "0" if cores == 1 else "0-%d" % (cores - 1)] + cmd


def peer_script(peer):
    return os.path.join(HERE, PEERS[peer][0], "peer.mjs")


def peer_installed(peer):
    folder, package, _ = PEERS[peer]
    return os.path.isdir(os.path.join(HERE, folder, "node_modules", package))


def commands(program, gridmean, folder, records, cores=None):
    """The command line of one run in `folder`, the file its standard input
    comes from, and its environment (None: this one's)."""
    if program == "gridmean":
        return pinned([gridmean], cores), records, None
    cmd = ["node", peer_script(program), records, "--data", folder, "--out", folder]
    env = None
    if program == "duckdb":
        cmd += ["--threads", str(cores or 2)]
    elif cores is not None:
        env = dict(os.environ, POLARS_MAX_THREADS=str(cores))
    return pinned(cmd, cores), None, env


def run(program, gridmean, folder, records, cores=None):
    """Runs one program; returns (wall seconds, CPU seconds (user + system),
    peak resident KiB)."""
    report = os.path.join(folder, "time.txt")
    cmd, stdin_path, env = commands(program, gridmean, folder, records, cores)
    fin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(os.path.join(folder, "stdout.txt"), "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + cmd, cwd=folder, stdin=fin,
                           stdout=fout, env=env)
        seconds = time.perf_counter() - t0
    if stdin_path:
        fin.close()
    if p.returncode != 0:
        sys.exit("%s ended with status %d in %s" % (program, p.returncode, folder))
    with open(report) as f:
        user, system, peak = f.read().split()[-3:]
    os.remove(report)
    return seconds, float(user) + float(system), int(peak)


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


def agreement(gm_folder, peer_folder, name, single_means=False):
    """Compares the peer's outputs with gridmean's; returns True when they
    agree. single_means: the peer's means are 4-byte reals."""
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
            if e12_3(got, single=single_means) == e12_3(want) or (math.isinf(got) and math.isinf(want)):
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


def peer_version(peer):
    folder, package, _ = PEERS[peer]
    name = "nodejs-polars" if peer == "polars" else package
    version = subprocess.run(["node", "-e", "console.log(require('./package.json').dependencies[%r])" % name],
                             cwd=os.path.join(HERE, folder), stdout=subprocess.PIPE, text=True).stdout.strip()
    return "%s %s" % (name, version)


def check_agreement(gridmean, peers, data, s, count, cores=None):
    """Runs gridmean and every peer on the first `count` records of set `s`
    and compares each peer's outputs with gridmean's; True when all agree."""
    records = head_of(os.path.join(data, "records.csv"), count, cb.OUT)
    folders = {}
    for program in ["gridmean"] + peers:
        folders[program] = cb.fresh_workdir("peer-check-%s-%s" % (s, program), data)
        run(program, gridmean, folders[program], records, cores)
    agree = True
    for peer in peers:
        agree = agreement(folders["gridmean"], folders[peer], "%s %s, first %d records" % (peer, s, count),
                          PEERS[peer][2]) and agree
    for folder in folders.values():
        shutil.rmtree(folder)
    return agree


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sets", default="narrow,narrow10m")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--gridmean", default=None, help="the gridmean to time (default: build/gridmean)")
    ap.add_argument("--peers", default="duckdb", help="peers to check and time (duckdb, polars)")
    ap.add_argument("--cores", type=int, default=None, help="pin to this many processors, as many threads")
    ap.add_argument("--check-records", type=int, default=10000)
    ap.add_argument("--check-only", action="store_true")
    ap.add_argument("--no-drop-caches", action="store_true")
    args = ap.parse_args()
    sets = [s for s in args.sets.split(",") if s]
    for s in sets:
        if s not in SETS:
            sys.exit("unknown set %r (%s)" % (s, ", ".join(SETS)))
    peers = [p for p in args.peers.split(",") if p]
    for peer in peers:
        if peer not in PEERS:
            sys.exit("unknown peer %r (%s)" % (peer, ", ".join(PEERS)))
        if not peer_installed(peer):
            sys.exit("the peer's packages are missing: run `npm ci` in bench/%s" % PEERS[peer][0])

    gridmean = find_gridmean(args.gridmean)
    sample = os.path.join(os.path.dirname(gridmean), "gridmean-sample")
    drop = not args.no_drop_caches and os.access(cb.DROP_CACHES, os.W_OK)
    print("gridmean: %s" % gridmean)
    for peer in peers:
        print("%-9s node %s (%s)" % (peer + ":", peer_script(peer), peer_version(peer)))
    print("cores:    %s" % ("%d (taskset, as many threads)" % args.cores if args.cores else
                            "not pinned (DuckDB 2 threads, Polars its default)"))
    print("between runs: sync%s" % (" and page cache dropped" if drop else " (page cache not dropped)"))
    data = {s: cb.generate(sample, s, SETS[s]) for s in sets}
    os.makedirs(cb.OUT, exist_ok=True)

    agree = True
    for s in sets:
        agree = check_agreement(gridmean, peers, data[s], s, args.check_records, args.cores) and agree
    if args.check_only:
        return 0 if agree else 1

    programs = ["gridmean"] + peers
    timed = [s for s in sets if s in TIMED]
    times = {(s, p): [] for s in timed for p in programs}
    cpu = {(s, p): [] for s in timed for p in programs}
    print()
    for rnd in range(args.rounds):
        order = programs if rnd % 2 == 0 else programs[::-1]
        for s in timed:
            for program in order:
                folder = cb.fresh_workdir("peer-%s-%s" % (s, program), data[s])
                cb.settle(drop)
                sec, cpu_sec, _ = run(program, gridmean, folder, os.path.join(data[s], "records.csv"), args.cores)
                times[(s, program)].append(sec)
                cpu[(s, program)].append(cpu_sec)
                shutil.rmtree(folder)  # gigabytes at 10^7 records
            g, cg = times[(s, "gridmean")][-1], cpu[(s, "gridmean")][-1]
            print("round %d %-9s (%s first): wall gridmean %.3f s, %s;  cpu gridmean %.2f s, %s" % (
                rnd + 1, s, order[0], g,
                ", ".join("%s %.3f s (%.2f x)" % (p, times[(s, p)][-1], times[(s, p)][-1] / g) for p in peers), cg,
                ", ".join("%s %.2f s (%.2f x)" % (p, cpu[(s, p)][-1], cpu[(s, p)][-1] / cg) for p in peers)))
            sys.stdout.flush()

    print()
    for s in timed:
        for label, table in (("wall", times), ("cpu", cpu)):
            g = table[(s, "gridmean")]
            for peer in peers:
                p = table[(s, peer)]
                ratios = [b / a for a, b in zip(g, p)]
                print("%-9s %-4s median gridmean %.3f s, %s %.3f s; ratio of medians %.2f; "
                      "median of round ratios %.2f" % (s, label, statistics.median(g), peer, statistics.median(p),
                                                      statistics.median(p) / statistics.median(g),
                                                      statistics.median(ratios)))
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
