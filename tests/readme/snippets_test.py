#!/usr/bin/env python3
"""Runs the user guide's code for reading gridmean's outputs back, on a real run.

    snippets_test.py KIND GRIDMEAN GRIDMEAN_SAMPLE GUIDE [GRIDMEAN_EXPLAIN]

GUIDE is the Markdown file that holds the blocks (docs/guide.md).
KIND is pandas (the ```python block), r (the ```r block with read.csv) or
data.table (the ```r block with library(data.table)). The block must leave a
table `summary` and a long series table `pm25` (row, id, year, month, value).
KIND pandas_lines or r_lines runs the pandas or read.csv block followed by the
block that reads gridmean-explain's table (explained.csv, which the run
writes with GRIDMEAN_EXPLAIN): `summary` must then hold each row's input line
and domain.
The run uses records given by cell, with windows clipped at both ends of the
period, one identifier used twice, a record without a row between others and
six thousand windows of one to three months (series files of short rows),
so that the series' months can be checked against the monthly files
themselves. Exit status 77 (skipped), with one line saying what to install,
when the interpreter or its package is not installed.
"""
import csv
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# (idnumber, domain, year.in, month.in, year.out, month.out); the cell of each
# is taken from the monthly files. The third and the last record have no
# month in the period.
RECORDS = [
    (101, "SFBA", 1999, 11, 2000, 3),
    (102, "SAC", 2001, 5, 2001, 8),
    (105, "LA", 1990, 1, 1991, 1),
    (103, "LA", 2002, 10, 2004, 6),
    (101, "SFBA", 1990, 1, 2005, 1),
    (104, "SAC", 1995, 1, 1999, 12),
]
# Then many short windows of one to three months, as trimesters give: series
# files of thousands of short rows, which a reader must take whole.
RECORDS += [(1000 + k, ("SFBA", "SAC", "LA")[k % 3], 2000 + k % 3, 1 + k % 10, 2000 + k % 3, 1 + k % 10 + k % 3)
            for k in range(6000)]
RANGES = {"SFBA": (100, 108), "SAC": (80, 64), "LA": (136, 88)}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# What to install for each kind's interpreter and package (Debian).
INSTALL = {"pandas": "python3-pandas", "r": "r-base-core", "data.table": "r-base-core r-cran-data.table"}


def base_kind(kind):
    """The kind whose interpreter runs it: pandas_lines runs in pandas, r_lines in R."""
    return {"pandas_lines": "pandas", "r_lines": "r"}.get(kind, kind)


def block(readme, kind):
    """The one fenced block of the guide for this kind."""
    fences = re.findall(r"^```(\w+)\n(.*?)^```", open(readme, encoding="utf-8").read(), re.M | re.S)
    # The blocks that read a parts folder of the split are the split's tests' own.
    fences = [(lang, code) for lang, code in fences if "part-*" not in code]
    lines = [(lang, code) for lang, code in fences if "explained.csv" in code]
    if kind == "pandas":
        found = [code for lang, code in fences if lang == "python" and "import pandas" in code]
    elif kind == "r":
        found = [code for lang, code in fences if lang == "r" and "read.csv(" in code and "explained.csv" not in code]
    elif kind == "pandas_lines":
        found = [code for lang, code in lines if lang == "python"]
    elif kind == "r_lines":
        found = [code for lang, code in lines if lang == "r"]
    else:
        found = [code for lang, code in fences if lang == "r" and "library(data.table)" in code]
    if len(found) != 1:
        fail(f"expected one {kind} block in {readme}, found {len(found)}")
    return found[0]


def interpreter(kind):
    """The command that runs the block, or None when it cannot run here."""
    if kind == "pandas":
        # Debian's own python and pandas first: the README installs the packages there.
        candidates = ["/usr/bin/python3", sys.executable, shutil.which("python3")]
        for python in dict.fromkeys(c for c in candidates if c):
            if subprocess.run([python, "-c", "import pandas"], capture_output=True).returncode == 0:
                return [python]
        return None
    rscript = shutil.which("Rscript")
    if not rscript:
        return None
    if kind == "data.table":
        if subprocess.run([rscript, "-e", "library(data.table)"], capture_output=True).returncode != 0:
            return None
    return [rscript]


@functools.lru_cache(maxsize=None)
def monthly_values(folder, domain, year, month):
    """{(GridX, GridY): pm25} of one monthly file, as gridmean stores it."""
    with open(os.path.join(folder, f"PM_Jorv_{domain}1KM.{year}{month:02d}.csv"), newline="") as f:
        rows = csv.reader(f)
        next(rows)
        # gridmean stores a value of 1.0e-30 or less (a 0 among them) as 1.0e-30.
        return {(int(r[0]), int(r[1])): max(float(r[2]), 1e-30) for r in rows if r}


def located_months(yin, min_, yout, mout):
    """The first and last serial month (year * 12 + month - 1) of the window inside the period; None where it has none."""
    start, end = max(yin * 12 + min_ - 1, 2000 * 12), min(yout * 12 + mout - 1, 2002 * 12 + 11)
    return (start, end) if start <= end else None


def expected_run(folder):
    """Writes records_cells.csv; returns the located records' expected series."""
    first = {d: monthly_values(folder, d, 2000, 1) for d in RANGES}
    lines = ["idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out"]
    expected = []  # per located record: (id, [(year, month, pm25), ...])
    for k, (ident, domain, yin, min_, yout, mout) in enumerate(RECORDS):
        nx, ny = RANGES[domain]
        cells = sorted(c for c in first[domain] if c[0] <= nx and c[1] <= ny)
        cell = cells[(k * 37) % len(cells)]
        lines.append(f"{ident},{cell[0]},{cell[1]},{domain},{yin},{min_},{yout},{mout}")
        start, end = located_months(yin, min_, yout, mout) or (1, 0)
        months = []
        for serial in range(start, end + 1):
            year, month = divmod(serial, 12)
            months.append((year, month + 1, monthly_values(folder, domain, year, month + 1).get(cell, 0.0)))
        if months:
            expected.append((ident, months))
    with open(os.path.join(folder, "records_cells.csv"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return expected


def close(a, b):
    """Equal to the three significant digits of e12.3."""
    return abs(a - b) <= 5e-3 * max(abs(a), abs(b), 1e-30)


def main():
    kind, gridmean, sample, readme = sys.argv[1], *map(os.path.abspath, sys.argv[2:5])
    explain = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else None
    base = base_kind(kind)
    code = block(readme, base)
    if base != kind:
        code += "\n" + block(readme, kind)
    command = interpreter(base)
    if command is None:
        print(f"guide's {kind} snippet skipped: install {INSTALL[base]} (apt-get install {INSTALL[base]})")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="readme-snippets-") as folder:
        subprocess.run([sample, "--out", folder, "--columns", "2", "--cells", "0.2", "--records", "0", "--rare", "0", "--seed", "11"],
                       check=True, capture_output=True)
        expected = expected_run(folder)
        with open(os.path.join(folder, "records_cells.csv"), "rb") as table, \
             open(os.path.join(folder, "summary.csv"), "wb") as out:
            run = subprocess.run([gridmean], stdin=table, stdout=out, stderr=subprocess.PIPE, cwd=folder)
        if run.returncode != 0 or run.stderr:
            fail(f"gridmean: status {run.returncode}, {run.stderr!r}")
        if base != kind:
            with open(os.path.join(folder, "records_cells.csv"), "rb") as table, \
                 open(os.path.join(folder, "explained.csv"), "wb") as out:
                run = subprocess.run([explain], stdin=table, stdout=out, stderr=subprocess.PIPE, cwd=folder)
            if run.returncode != 0:
                fail(f"gridmean-explain: status {run.returncode}, {run.stderr!r}")

        if base == "pandas":
            script = code + '\nsummary.to_csv("got_summary.csv", index=False)\npm25.to_csv("got_series.csv", index=False)\n'
            name = "snippet.py"
        else:
            script = code + ('\nwrite.csv(summary, "got_summary.csv", row.names = FALSE)'
                             '\nwrite.csv(pm25, "got_series.csv", row.names = FALSE)\n')
            name = "snippet.R"
        with open(os.path.join(folder, name), "w") as f:
            f.write(script)
        ran = subprocess.run(command + [name], cwd=folder, capture_output=True, text=True)
        if ran.returncode != 0:
            fail(f"the {kind} block failed:\n{ran.stdout}{ran.stderr}")
        if ran.stderr.strip():
            fail(f"the {kind} block warned:\n{ran.stderr}")

        with open(os.path.join(folder, "got_summary.csv"), newline="") as f:
            summary = list(csv.reader(f))
        with open(os.path.join(folder, "got_series.csv"), newline="") as f:
            series = list(csv.DictReader(f))

    columns = ["idnumber", "GridX", "GridY", "pm25", "no2"] + (["line", "domain"] if base != kind else [])
    if summary[0] != columns:
        fail(f"summary columns {summary[0]}")
    rows = summary[1:]
    if base != kind:
        # Each row's input line (the header is line 1) and domain.
        want = [[str(k + 2), domain] for k, (ident, domain, yin, min_, yout, mout) in enumerate(RECORDS)
                if located_months(yin, min_, yout, mout)]
        if [r[5:] for r in rows] != want:
            fail(f"lines and domains {[r[5:] for r in rows]}, expected {want}")
    if [int(r[0]) for r in rows] != [e[0] for e in expected]:
        fail(f"summary identifiers {[r[0] for r in rows]}, expected {[e[0] for e in expected]}")
    for r, (ident, months) in zip(rows, expected):
        mean = sum(v for _, _, v in months) / len(months)
        if not close(float(r[3]), mean):
            fail(f"record {ident}: pm25 mean {r[3]}, expected about {mean}")

    # The series: one line per month; the row numbers (0- or 1-based) name the summary rows.
    row_numbers = sorted({int(s["row"]) for s in series})
    got = [(row_numbers.index(int(s["row"])), int(s["id"]), int(s["year"]), int(s["month"]), float(s["value"]))
           for s in series]
    want = [(k, ident, y, m, v) for k, (ident, months) in enumerate(expected) for y, m, v in months]
    if len(got) != len(want):
        fail(f"{len(got)} series values, expected {len(want)}")
    for g, w in zip(got, want):
        if g[:4] != w[:4] or not close(g[4], w[4]):
            fail(f"series value {g}, expected {w}")
    print(f"{kind}: {len(rows)} summary rows and {len(got)} series values as in the monthly files"
          + (", with their input lines and domains" if base != kind else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
