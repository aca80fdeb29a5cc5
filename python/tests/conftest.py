"""Fixtures: the programs, a small synthetic data set, and the CLI's own outputs.

GRIDMEAN names the folder of the built programs (gridmean, gridmean-explain,
gridmean-sample and, for jobs > 1, gridmean-split); the tests are skipped
without it.
"""
import csv
import os
import subprocess

import pandas as pd
import pytest

import gridmean


@pytest.fixture(scope="session")
def programs():
    folder = os.environ.get("GRIDMEAN")
    if not folder or not os.path.isfile(os.path.join(folder, "gridmean")):
        pytest.skip("set GRIDMEAN to the folder of the built programs")
    return folder


@pytest.fixture(scope="session")
def data(programs, tmp_path_factory):
    """Monthly files with half the cells listed and a few months missing, and two record tables."""
    folder = tmp_path_factory.mktemp("data")
    subprocess.run([os.path.join(programs, "gridmean-sample"), "--out", str(folder), "--columns", "2",
                    "--cells", "0.5", "--missing", "0.02", "--records", "40", "--grid-records", "30",
                    "--seed", "3"], check=True, capture_output=True)
    # Identifiers repeated, and one cell number that exists in two domains.
    place = pd.read_csv(folder / "records.csv")
    place.loc[[3, 7, 11], "idnumber"] = 5
    place.to_csv(folder / "records.csv", index=False)
    cell = pd.read_csv(folder / "records_grid.csv")
    sfba = pd.read_csv(folder / "PM_Jorv_SFBA1KM.200001.csv").iloc[:, :2]
    la = pd.read_csv(folder / "PM_Jorv_LA1KM.200001.csv").iloc[:, :2]
    both = sfba.merge(la).query("GridX <= 100 and GridY <= 88").iloc[0]
    cell.loc[0, ["GridX", "GridY", "which.bb"]] = [both.GridX, both.GridY, "SFBA"]
    cell.loc[1, ["GridX", "GridY", "which.bb"]] = [both.GridX, both.GridY, "LA"]
    cell.loc[[0, 1], ["year.in", "month.in", "year.out", "month.out"]] = [2000, 1, 2002, 12]
    cell.to_csv(folder / "records_grid.csv", index=False)
    return folder


class CliRun:
    """One run of the programs as a user types them, in a folder of links."""

    def __init__(self, programs, data, table, workdir):
        os.makedirs(workdir)
        for name in gridmean.monthly_file_names():
            os.symlink(os.path.join(data, name), os.path.join(workdir, name))
        with open(table, "rb") as i:
            done = subprocess.run([os.path.join(programs, "gridmean")], cwd=workdir, stdin=i, capture_output=True)
        self.status, self.stderr = done.returncode, done.stderr.decode()
        lines = done.stdout.decode().split("\r\n")
        at = next(k for k, line in enumerate(lines) if line.startswith("idnumber,"))
        self.names = [s.strip() for s in lines[at].split(",")]
        self.rows = [[s.strip() for s in line.split(",")] for line in lines[at + 1:]
                     if len(line) > 16 and line[16] == ","]
        with open(table, "rb") as i:
            done = subprocess.run([os.path.join(programs, "gridmean-explain")], cwd=workdir, stdin=i,
                                  capture_output=True)
        self.verdicts = list(csv.DictReader(done.stdout.decode().splitlines()))
        self.workdir = workdir

    def series_rows(self, column):
        """[(id, YY_in, MM_in, [values])] of a series file."""
        with open(os.path.join(self.workdir, column + ".csv"), newline="") as f:
            rows = [[s.strip() for s in r] for r in csv.reader(f) if r and r[0].strip()]
        return [(int(r[0]), int(r[1]), int(r[2]), [float(v) for v in r[5:] if v]) for r in rows[1:]]


@pytest.fixture
def cli(programs, data, tmp_path):
    count = [0]

    def run(table):
        count[0] += 1
        return CliRun(programs, data, table, str(tmp_path / f"cli{count[0]}"))
    return run
