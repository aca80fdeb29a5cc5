"""Times gridmean_history (R) and gridmean.history (Python) on a birth cohort against the command line.

    python3 bench/history_run.py [--programs build] [--births 150000] [--rounds 3] [--work DIR] [--packages TREE]

Makes once, in DIR (default bench/data-history/): monthly files with
gridmean-sample (2 value columns, 5 % of the months missing, 90 % of the
cells listed, 20 000 places) and a cohort of BIRTHS births with 1 to 3
address segments each (bench/cohort.py). Each round times, in an order that
alternates round by round, with the disk synced before each:

- R: gridmean_pregnancy() on the births, then gridmean_history() of the
  segments over the pregnancy windows (the history call alone is timed, the
  CSV files already read);
- Python: the same with gridmean.pregnancy() and gridmean.history();
- cli: gridmean and gridmean-explain side by side on the record table
  that history() hands them (one record per address segment over the days
  of the windows spent there, inside 2000-2002; written once before the
  rounds), in a folder of links, outputs to files:
  the programs' share of a history() call, which no package can go below;
- the same three for the pregnancy windows at the birth address alone:
  run(weights="days") in each package, and the programs on its table.

Identifiers are given as whole numbers, so that an earlier version of the
packages (--packages: a source tree with its r/ and python/) runs too; the
cli runs are those of this tree's history(). Prints every round, the
medians and the ratios R / cli, Python / cli and R / Python.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"

R_CALL = r"""
library(gridmean)
args <- commandArgs(TRUE)
# Whole-number identifiers, which every version of the packages takes.
births <- data.table::fread(file.path(args[1], "cohort", "births.csv"))
segments <- data.table::fread(file.path(args[1], "cohort", "segments.csv"))
births$idnumber <- as.integer(sub("B", "", births$idnumber))
segments$idnumber <- as.integer(sub("B", "", segments$idnumber))
zero <- function(f) if ("missing" %in% names(formals(f))) list(missing = "zero") else list()
w <- gridmean_pregnancy(births$birth, gestation_weeks = births$gestation_weeks)
windows <- data.frame(idnumber = births$idnumber[w$row], start = w$start, end = w$end)
if (args[2] == "history") {
  t <- system.time(h <- do.call(gridmean_history, c(list(as.data.frame(segments), windows, args[1]),
                                                     zero(gridmean_history))))[["elapsed"]]
} else {
  records <- cbind(as.data.frame(births)[w$row, c("idnumber", "latitude", "longitude")], w)
  t <- system.time(h <- do.call(gridmean_run, c(list(records, args[1], weights = "days"),
                                                 zero(gridmean_run)))$summary)[["elapsed"]]
}
cat(sprintf("%.3f %d\n", t, nrow(h)))
"""

PY_CALL = r"""
import inspect, sys, time
import pandas as pd
import gridmean
data = sys.argv[1]
births = pd.read_csv(data + "/cohort/births.csv", converters={"idnumber": lambda t: int(t[1:])})
segments = pd.read_csv(data + "/cohort/segments.csv", converters={"idnumber": lambda t: int(t[1:])})
zero = {"missing": "zero"} if "missing" in inspect.signature(gridmean.run).parameters else {}
w = gridmean.pregnancy(births["birth"], gestation_weeks=births["gestation_weeks"])
windows = pd.DataFrame({"idnumber": births["idnumber"].to_numpy()[w["row"].to_numpy()], "start": w["start"].to_numpy(),
                        "end": w["end"].to_numpy()})
t = time.perf_counter()
if sys.argv[2] == "history":
    h = gridmean.history(segments, windows, data, **zero)
else:
    records = births[["idnumber", "latitude", "longitude"]].join(w)
    h = gridmean.run(records, data, weights="days", **zero).summary
print(f"{time.perf_counter() - t:.3f} {len(h)}")
"""

PIECES = r"""
import sys
import numpy as np
import pandas as pd
import gridmean
data, out = sys.argv[1], sys.argv[2]
births = pd.read_csv(data + "/cohort/births.csv", dtype={"idnumber": str})
segments = pd.read_csv(data + "/cohort/segments.csv", dtype={"idnumber": str}, parse_dates=["start", "end"])
w = gridmean.pregnancy(births["birth"], gestation_weeks=births["gestation_weeks"])
windows = pd.DataFrame({"idnumber": births["idnumber"].to_numpy()[w["row"].to_numpy()], "ws": w["start"].to_numpy(),
                        "we": w["end"].to_numpy()})
p = windows.merge(segments.assign(segment=np.arange(len(segments))), on="idnumber")
p["s"] = p[["ws", "start"]].max(axis=1).clip(lower=pd.Timestamp("2000-01-01"))
p["e"] = p[["we", "end"]].min(axis=1).clip(upper=pd.Timestamp("2002-12-31"))
p = p[(p["s"] <= p["e"]) & p["latitude"].notna()]
# One record per segment over all its pieces' days, as history() makes them.
p = p.groupby("segment").agg(latitude=("latitude", "first"), longitude=("longitude", "first"), s=("s", "min"),
                             e=("e", "max")).reset_index(drop=True)
table = pd.concat([pd.DataFrame({"idnumber": np.arange(1, len(p) + 1), "latitude": p["latitude"],
                                 "longitude": p["longitude"]}), gridmean.windows(p["s"], p["e"])], axis=1)
table.to_csv(out, index=False)
records = len(table)
at_birth = births[["latitude", "longitude"]].iloc[w["row"].to_numpy()].reset_index(drop=True)
dated = w.reset_index(drop=True)["start"].notna()
table = pd.concat([pd.DataFrame({"idnumber": np.arange(1, len(w) + 1)}), at_birth,
                   gridmean.windows(w["start"].reset_index(drop=True), w["end"].reset_index(drop=True))], axis=1)
table[dated & at_birth["latitude"].notna()].to_csv(out.replace(".csv", "-birth.csv"), index=False)
print(records)
"""


def run(command, env=None, cwd=None):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    if done.returncode:
        sys.exit(f"{' '.join(command[:2])} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def prepare(programs, work, births):
    data = os.path.join(work, "data")
    if not os.path.isdir(data):
        run([os.path.join(programs, "gridmean-sample"), "--out", data, "--columns", "2", "--missing", "0.05",
             "--cells", "0.9", "--records", "20000", "--seed", "11"])
    cohort = os.path.join(data, "cohort")
    marker = os.path.join(cohort, f".births-{births}")
    if not os.path.exists(marker):
        run([PYTHON, os.path.join(HERE, "cohort.py"), os.path.join(data, "records.csv"), cohort, "--births",
             str(births), "--seed", "7"])
        open(marker, "w").close()
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default=os.path.join(ROOT, "build"))
    parser.add_argument("--births", type=int, default=150000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(HERE, "data-history"))
    parser.add_argument("--packages", default=ROOT, help="the source tree whose r/ and python/ are timed")
    args = parser.parse_args()
    programs = os.path.abspath(args.programs)
    os.makedirs(args.work, exist_ok=True)
    data = prepare(programs, args.work, args.births)
    library = os.path.join(args.work, "rlib")
    os.makedirs(library, exist_ok=True)
    run(["R", "CMD", "INSTALL", "-l", library, os.path.join(args.packages, "r")])
    env = dict(os.environ, GRIDMEAN=programs, R_LIBS=library, PYTHONPATH=os.path.join(args.packages, "python", "src"))
    pieces_env = dict(env, PYTHONPATH=os.path.join(ROOT, "python", "src"))
    table = os.path.join(args.work, "pieces.csv")
    pieces = int(run([PYTHON, "-c", PIECES, data, table], env=pieces_env))
    links = os.path.join(args.work, "links")
    if not os.path.isdir(links):
        os.makedirs(links)
        for name in sorted(os.listdir(data)):
            if name.startswith("PM_"):
                os.symlink(os.path.join(data, name), os.path.join(links, name))

    def cli(path):
        return (f"{programs}/gridmean-explain < {path} > explain.out & {programs}/gridmean < {path} > summary.out"
                " 2> gridmean.err; wait")
    birth_table = table.replace(".csv", "-birth.csv")
    kinds = {
        "R history": lambda: float(run(["Rscript", "-e", R_CALL, data, "history"], env=env).split()[0]),
        "Python history": lambda: float(run([PYTHON, "-c", PY_CALL, data, "history"], env=env).split()[0]),
        "cli history": lambda: timed(lambda: run(["sh", "-c", cli(table)], cwd=links)),
        "R pregnancy": lambda: float(run(["Rscript", "-e", R_CALL, data, "pregnancy"], env=env).split()[0]),
        "Python pregnancy": lambda: float(run([PYTHON, "-c", PY_CALL, data, "pregnancy"], env=env).split()[0]),
        "cli pregnancy": lambda: timed(lambda: run(["sh", "-c", cli(birth_table)], cwd=links)),
    }
    times = {k: [] for k in kinds}
    print(f"{args.births} births, {pieces} records with a place for history(); programs {programs}")
    for r in range(args.rounds):
        order = list(kinds) if r % 2 == 0 else list(reversed(kinds))
        for k in order:
            subprocess.run(["sync"])
            times[k].append(kinds[k]())
        print(f"round {r + 1}: " + ", ".join(f"{k} {times[k][-1]:.2f} s" for k in kinds))
    med = {k: statistics.median(v) for k, v in times.items()}
    print("medians: " + ", ".join(f"{k} {v:.2f} s" for k, v in med.items()))
    for what in ("history", "pregnancy"):
        r, py, c = med[f"R {what}"], med[f"Python {what}"], med[f"cli {what}"]
        print(f"{what}: R / cli {r / c:.2f}, Python / cli {py / c:.2f}, R / Python {r / py:.2f}")


def timed(call):
    t = time.perf_counter()
    call()
    return time.perf_counter() - t


if __name__ == "__main__":
    main()
