#!/usr/bin/env python3
"""Times this tree's gridmean against an earlier commit's, on the same data.

    python3 bench/compare_builds.py [--base REV] [--rounds N] [--sets narrow,full]
                                    [--no-drop-caches] [--callgrind [--callgrind-records N]]

Builds both in Release with the same options: the earlier commit (default:
where this branch left main, `git merge-base HEAD main`) in a git worktree of
its own under /tmp, this tree in build-compare/. Generates the inputs once
with gridmean-sample --rare 0 --seed 7 into bench/data/ (shared with
bench/run.py):

  narrow: 1 value column, 1 000 000 records;
  full:   10 value columns, every cell, 100 000 records.

Then, for each round and each set, runs old and new one after the other,
the order alternating from round to round, each in a fresh folder that links
the monthly files, standard output to a file. Before every run the disk is
synced (`sync`) and, where this user may, the page cache dropped. Prints
every round (wall-clock seconds and CPU seconds, user + system, of each
build, and new / old), the median ratios per set, each build's peak resident
memory, and checks that both builds wrote the same bytes
(standard output and every series file).

--callgrind also counts the instructions of one run of each build on each set
under valgrind (repeatable on a loaded machine), optionally on the first N
records only.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "data")
OUT = os.path.join(ROOT, "bench", "out", "compare")
NEW_BUILD = os.path.join(ROOT, "build-compare")
CMAKE_OPTIONS = ["-DCMAKE_BUILD_TYPE=Release", "-DGRIDMEAN_TESTS=OFF"]
DROP_CACHES = "/proc/sys/vm/drop_caches"

SETS = {
    "narrow": ["--columns", "1", "--records", "1000000"],
    "full": ["--columns", "10", "--records", "100000"],
}


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def git(*args):
    return sh(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE, text=True).stdout.strip()


def build(source, folder):
    sh(["cmake", "-S", source, "-B", folder] + CMAKE_OPTIONS, stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", folder, "-j2", "--target", "gridmean", "gridmean-sample"], stdout=subprocess.DEVNULL)
    return os.path.join(folder, "gridmean")


def base_build(rev):
    """Builds commit `rev` in a worktree of its own under /tmp (kept for reuse)."""
    sha = git("rev-parse", "--verify", rev + "^{commit}")
    tree = os.path.join(tempfile.gettempdir(), "gridmean-compare-" + sha[:12])
    if not os.path.isdir(tree):
        sh(["git", "-C", ROOT, "worktree", "add", "--detach", tree, sha], stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL)
    return sha, build(tree, os.path.join(tree, "build-release"))


def generate(sample, name, args):
    folder = os.path.join(DATA, name)
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    sh([sample, "--out", folder, "--rare", "0", "--seed", "7"] + args, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "header.csv"), "w") as f, open(os.path.join(folder, "records.csv")) as r:
        f.write(r.readline())
    open(stamp, "w").close()
    return folder


def fresh_workdir(name, data):
    """A new folder linking the monthly files; the series files land in it."""
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for f in os.listdir(data):
        if f.startswith("PM_Jorv_"):
            os.symlink(os.path.join(data, f), os.path.join(folder, f))
    return folder


def settle(drop):
    sh(["sync"])
    if drop:
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")


def timed_run(binary, folder, stdin_path):
    """Runs one build; returns (wall seconds, CPU seconds (user + system), peak resident KiB).

    /usr/bin/time reports the peak of the program alone, not of this script.
    """
    report = os.path.join(folder, "time.txt")
    with open(stdin_path, "rb") as fin, open(os.path.join(folder, "stdout.txt"), "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M", binary], cwd=folder, stdin=fin,
                           stdout=fout)
        seconds = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s ended with status %d in %s" % (binary, p.returncode, folder))
    with open(report) as f:
        user, system, kib = f.read().split()[-3:]
    os.remove(report)
    return seconds, float(user) + float(system), int(kib)


def output_digest(folder):
    sums = {}
    for f in sorted(os.listdir(folder)):
        path = os.path.join(folder, f)
        if not f.startswith("PM_Jorv_") and not os.path.islink(path):
            h = hashlib.sha256()
            with open(path, "rb") as fh:
                for chunk in iter(lambda: fh.read(1 << 20), b""):
                    h.update(chunk)
            sums[f] = h.hexdigest()
    return sums


def instructions(binary, folder, stdin_path):
    out = os.path.join(folder, "callgrind.out")
    with open(stdin_path, "rb") as fin:
        sh(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary], cwd=folder, stdin=fin,
           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    return -1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default=None, help="commit to compare against (default: merge-base with main)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sets", default="narrow,full")
    ap.add_argument("--no-drop-caches", action="store_true")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--callgrind-records", type=int, default=0, help="first N records only (0: all)")
    args = ap.parse_args()
    sets = [s for s in args.sets.split(",") if s]
    for s in sets:
        if s not in SETS:
            sys.exit("unknown set %r (narrow, full)" % s)

    rev = args.base or git("merge-base", "HEAD", "main")
    sha, old = base_build(rev)
    new = build(ROOT, NEW_BUILD)
    head = git("rev-parse", "--short=12", "HEAD") + (" + changes" if git("status", "--porcelain", "-uno") else "")
    drop = not args.no_drop_caches and os.access(DROP_CACHES, os.W_OK)
    print("old: %s (%s)" % (sha[:12], old))
    print("new: %s (%s)" % (head, new))
    print("between runs: sync%s" % (" and page cache dropped" if drop else " (page cache not dropped)"))
    sample = os.path.join(NEW_BUILD, "gridmean-sample")
    data = {s: generate(sample, s, SETS[s]) for s in sets}
    builds = {"old": old, "new": new}

    times = {(s, b): [] for s in sets for b in builds}
    cpu = {(s, b): [] for s in sets for b in builds}
    peaks = {(s, b): [] for s in sets for b in builds}
    digests = {}
    for rnd in range(args.rounds):
        order = ["old", "new"] if rnd % 2 == 0 else ["new", "old"]
        for s in sets:
            for b in order:
                folder = fresh_workdir("%s-%s" % (s, b), data[s])
                settle(drop)
                sec, cpu_sec, kib = timed_run(builds[b], folder, os.path.join(data[s], "records.csv"))
                times[(s, b)].append(sec)
                cpu[(s, b)].append(cpu_sec)
                peaks[(s, b)].append(kib)
                if rnd == 0:
                    digests[(s, b)] = output_digest(folder)
            o, n = times[(s, "old")][-1], times[(s, "new")][-1]
            co, cn = cpu[(s, "old")][-1], cpu[(s, "new")][-1]
            print("round %d %-6s (%s first): wall old %.3f s, new %.3f s, new/old %.3f;"
                  "  cpu old %.2f s, new %.2f s, new/old %.3f" % (rnd + 1, s, order[0], o, n, n / o, co, cn, cn / co))
            sys.stdout.flush()

    print()
    same = True
    for s in sets:
        for label, table in (("wall", times), ("cpu", cpu)):
            ratios = [n / o for o, n in zip(table[(s, "old")], table[(s, "new")])]
            mo, mn = statistics.median(table[(s, "old")]), statistics.median(table[(s, "new")])
            print("%-6s %-4s median old %.3f s, new %.3f s; median of round ratios %.3f; ratio of medians %.3f" % (
                s, label, mo, mn, statistics.median(ratios), mn / mo))
        po, pn = max(peaks[(s, "old")]) / 1024, max(peaks[(s, "new")]) / 1024
        print("%-6s peak resident memory: old %.1f MiB, new %.1f MiB (new/old %.2f)" % (s, po, pn, pn / po))
        if digests[(s, "old")] == digests[(s, "new")]:
            print("%-6s outputs: identical (%d files)" % (s, len(digests[(s, "new")])))
        else:
            same = False
            print("%-6s outputs: DIFFER" % s)

    if args.callgrind:
        print()
        for s in sets:
            stdin_path = os.path.join(data[s], "records.csv")
            if args.callgrind_records:
                stdin_path = os.path.join(OUT, "%s-first-%d.csv" % (s, args.callgrind_records))
                with open(os.path.join(data[s], "records.csv")) as src, open(stdin_path, "w") as dst:
                    for i, line in enumerate(src):
                        if i > args.callgrind_records:
                            break
                        dst.write(line)
            ir = {}
            for b in builds:
                ir[b] = instructions(builds[b], fresh_workdir("%s-%s-callgrind" % (s, b), data[s]),
                                     stdin_path)
            print("%-6s instructions (callgrind%s): old %d, new %d, new/old %.3f" % (
                s, ", first %d records" % args.callgrind_records if args.callgrind_records else "",
                ir["old"], ir["new"], ir["new"] / ir["old"]))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
