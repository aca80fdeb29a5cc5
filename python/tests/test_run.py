"""gridmean.run and gridmean.explain against the programs run by hand."""
import csv
import math
import signal
import subprocess
import sys
import time
import os
import shutil

import numpy as np
import pandas as pd
import pytest

import gridmean
from gridmean import _table
from gridmean._run import COVERAGE


def expected_series(run, names):
    """(row, idnumber, column, year, month, value) of the CLI's series files, by row, column, month."""
    located = [int(v["line"]) - 2 for v in run.verdicts if v["outcome"] == "located"]
    rows = []
    per_column = {c: run.series_rows(c) for c in names}
    for k, row in enumerate(located[: len(run.rows)]):
        for c in names:
            ident, yy, mm, values = per_column[c][k]
            first = max(yy * 12 + mm - 1, 2000 * 12)
            rows += [(row, ident, c, (first + i) // 12, (first + i) % 12 + 1, v) for i, v in enumerate(values)]
    return rows


def assert_equal_to_cli(result, run, explain):
    names = run.names[3:]
    s = result.summary
    assert list(s.columns) == ["row", "idnumber", "domain", "GridX", "GridY"] + names + list(COVERAGE)
    got = [[r.idnumber, r.GridX, r.GridY] + [getattr(r, n) for n in names] for r in s.itertuples()]
    want = [[int(r[0]), int(r[1]), int(r[2])] + [float(v) for v in r[3:3 + len(names)]] for r in run.rows]
    assert got == want
    located = [v for v in run.verdicts if v["outcome"] == "located"][: len(run.rows)]
    assert s["row"].tolist() == [int(v["line"]) - 2 for v in located]
    if explain:
        assert s["domain"].astype(str).tolist() == [v["domain"] for v in located]
        v = result.verdicts
        assert v["row"].tolist() == [int(x["line"]) - 2 for x in run.verdicts]
        # The coverage columns where gridmean-explain writes them; the user's
        # identifier on every line, also where gridmean-explain leaves it out.
        shared = [c for c in ("outcome", "domain", "ix", "iy", "months") + COVERAGE if c in run.verdicts[0]]
        for column in shared:
            assert [("" if pd.isna(x) else str(x)) for x in v[column]] == [x[column] for x in run.verdicts], column
        assert all(str(a) == b for a, b in zip(v["idnumber"], (x["idnumber"] for x in run.verdicts)) if b)
        assert not v["idnumber"].isna().any()
        for column in COVERAGE:
            if column in run.verdicts[0]:
                assert s[column].astype(str).tolist() == [x[column] for x in located], column
        for column in ("x_km", "y_km"):
            want = [float(x[column]) if x[column] else math.nan for x in run.verdicts]
            assert np.array_equal(v[column].to_numpy(), np.array(want), equal_nan=True), column
    if result.series is not None:
        got = list(result.series.astype({"column": str}).itertuples(index=False, name=None))
        assert got == expected_series(run, names)


@pytest.mark.parametrize("table,given_as,explain,jobs", [
    ("records.csv", "frame", True, 1),
    ("records.csv", "path", False, 1),
    ("records_grid.csv", "frame", True, 1),
    ("records_grid.csv", "frame", False, 1),
    ("records.csv", "frame", True, 2),
])
def test_outputs_equal_the_programs_run_by_hand(programs, data, cli, table, given_as, explain, jobs):
    if jobs > 1 and not os.path.isfile(os.path.join(programs, "gridmean-split")):
        pytest.skip("no gridmean-split beside the programs")
    path = data / table
    records = str(path) if given_as == "path" else pd.read_csv(path)
    result = gridmean.run(records, data, series=True, explain=explain, jobs=jobs, program=programs)
    run = cli(path)
    assert (result.status, result.stderr) == (run.status, run.stderr) == (0, "")
    assert len(result.summary) > 5 and len(result.summary) < len(pd.read_csv(path))
    assert_equal_to_cli(result, run, explain)
    if not explain:
        assert result.verdicts is None
        domain = result.summary["domain"]
        if table == "records.csv":
            assert domain.isna().all()
        else:  # given by cell: the domain named
            assert domain.astype(str).tolist() == pd.read_csv(path)["which.bb"].iloc[result.summary["row"]].tolist()


def test_explain_alone(programs, data, cli):
    path = data / "records_grid.csv"
    verdicts = gridmean.explain(pd.read_csv(path), data, program=programs)
    run = cli(path)
    assert verdicts["row"].tolist() == list(range(len(run.verdicts)))
    assert verdicts["outcome"].astype(str).tolist() == [v["outcome"] for v in run.verdicts]
    assert {"located", "outside_cells", "no_data_cell"} <= set(verdicts["outcome"])


@pytest.mark.parametrize("column,value,code", [
    ("year.in", 1915, "drovik_marker4"),
    ("month.out", 13, "drovik_marker4"),
    ("which.bb", "sfba", "drovik_marker5"),
])
@pytest.mark.parametrize("explain", [True, False])
def test_a_stop_is_an_exception_with_the_rows_before_it(programs, data, cli, tmp_path, column, value, code,
                                                        explain):
    records = pd.read_csv(data / "records_grid.csv")
    records[column] = records[column].astype(object)
    records.loc[20, column] = value
    path = tmp_path / "bad.csv"
    records.to_csv(path, index=False)
    with pytest.raises(gridmean.Stop) as stop:
        gridmean.run(records, data, explain=explain, program=programs)
    run = cli(path)
    assert stop.value.code == code and run.stderr.strip().endswith("STOP " + code)
    assert stop.value.row == (20 if explain else None)
    assert stop.value.diagnostics and code in str(stop.value)
    assert len(stop.value.result.summary) == len(run.rows) > 0
    assert_equal_to_cli(stop.value.result, run, explain)


def test_run_time_error(programs, data, tmp_path):
    broken = tmp_path / "monthly"
    broken.mkdir()
    for name in gridmean.monthly_file_names():
        os.symlink(data / name, broken / name)
    os.remove(broken / "PM_Jorv_SAC1KM.200107.csv")
    (broken / "PM_Jorv_SAC1KM.200107.csv").write_text("")
    with pytest.raises(gridmean.RunError) as error:
        gridmean.run(pd.read_csv(data / "records.csv"), broken, program=programs)
    assert error.value.status == 2 and "End of file" in error.value.stderr


def good_records(data):
    return pd.read_csv(data / "records_grid.csv").head(6)


def set_value(column, rows, value):
    def change(frame):
        frame[column] = frame[column].astype(object)
        frame.loc[rows, column] = value
        return frame
    return change


@pytest.mark.parametrize("change,message", [
    (lambda f: f.drop(columns=["month.out", "which.bb"]), "lack the column(s) which.bb, month.out"),
    (set_value("year.in", [1, 4], None), "'year.in': missing values (NA or empty) in rows 1, 4"),
    (set_value("GridX", [2], "n/a"), "'GridX': values that are not numbers in rows 2"),
    (set_value("idnumber", [0], 1.5), "'idnumber': values that are not whole numbers in rows 0"),
    (set_value("month.in", [3], 2 ** 31), "'month.in': values outside -2147483648..2147483647 in rows 3"),
    (set_value("which.bb", [5], "SF,BA"), "'which.bb': values holding a comma or a line end in rows 5"),
    (set_value("which.bb", [5], ""), "'which.bb': missing values (NA or empty) in rows 5"),
])
def test_records_that_cannot_be_written_are_refused_before_anything_runs(programs, data, change, message):
    with pytest.raises(ValueError) as error:
        gridmean.run(change(good_records(data)), data, program=programs, na="refuse")
    assert message in str(error.value)


def test_places_must_be_finite_numbers(programs, data):
    records = pd.read_csv(data / "records.csv").head(5)
    records.loc[2, "latitude"] = np.inf
    with pytest.raises(ValueError, match="'latitude': values that are not finite numbers in rows 2"):
        gridmean.run(records, data, program=programs)


def test_missing_programs_and_monthly_files(programs, data, tmp_path):
    records = good_records(data)
    with pytest.raises(FileNotFoundError, match="gridmean-explain is not found"):
        os.makedirs(tmp_path / "bin")
        shutil.copy(os.path.join(programs, "gridmean"), tmp_path / "bin")
        gridmean.run(records, data, program=tmp_path / "bin")
    partial = tmp_path / "monthly"
    partial.mkdir()
    for name in gridmean.monthly_file_names()[:-2]:
        os.symlink(data / name, partial / name)
    with pytest.raises(FileNotFoundError, match="2 of the 108 monthly files.*PM_Jorv_SAC1KM.200212.csv"):
        gridmean.run(records, partial, program=programs)


def test_program_from_the_environment_and_the_path(programs, data, monkeypatch):
    records = good_records(data)
    monkeypatch.setenv("GRIDMEAN", programs)
    assert len(gridmean.run(records, data).summary) > 0
    monkeypatch.delenv("GRIDMEAN")
    monkeypatch.setenv("PATH", programs + os.pathsep + os.environ["PATH"])
    assert len(gridmean.run(records, data).summary) > 0


def test_windows():
    start = pd.Series(pd.to_datetime(["1999-11-15", "2002-10-01", None]))
    end = pd.Series(pd.to_datetime(["2000-03-02", "2004-06-30", "2001-01-01"]))
    w = gridmean.windows(start, end)
    assert list(w.columns) == ["year.in", "month.in", "year.out", "month.out"]
    assert w.iloc[0].tolist() == [1999, 11, 2000, 3] and w.iloc[1].tolist() == [2002, 10, 2004, 6]
    assert w.iloc[2].isna().tolist() == [True, True, False, False]
    assert gridmean.windows(start[:2], end[:2]).dtypes.tolist() == [np.int64] * 4


def test_places_are_written_so_that_they_read_back_exactly():
    rng = np.random.default_rng(7)
    x = np.concatenate([
        rng.uniform(-180, 180, 20000),
        rng.standard_normal(20000) * 10.0 ** rng.integers(-300, 300, 20000),
        [0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e16, 9.999999999999999e22,
         1e23, 37.7749, -122.4194, 0.1, 100.0, 1 / 3],
    ])
    m = _table._real_matrix(x)
    text = [bytes(row[row != 0]).decode() for row in m]
    assert [float(t) for t in text] == x.tolist()
    assert max(len(t) for t in text) <= 32
    # Numbers as read from a CSV file are written with as many digits.
    assert text[-5:] == ["377749e-4", "-1224194e-4", "1e-1", "100", "3.3333333333333331e-1"]


def test_windows_keep_the_index_of_a_shuffled_filtered_or_concatenated_cohort(programs, data):
    cohort = pd.read_csv(data / "records.csv").drop(columns=["year.in", "month.in", "year.out", "month.out"])
    rng = np.random.default_rng(5)
    cohort["start"] = pd.Timestamp("1999-06-01") + pd.to_timedelta(rng.integers(0, 1100, len(cohort)), unit="D")
    cohort["end"] = cohort["start"] + pd.to_timedelta(rng.integers(30, 400, len(cohort)), unit="D")
    variants = {
        "shuffled": cohort.sort_values("start"),
        "filtered": cohort[cohort["idnumber"] % 3 != 0],
        "concatenated": pd.concat([cohort.iloc[:25], cohort.iloc[10:]]),
    }
    for name, frame in variants.items():
        w = gridmean.windows(frame["start"], frame["end"])
        assert w.index.equals(frame.index), name
        records = pd.concat([frame, w], axis=1)
        assert len(records) == len(frame), name
        assert (records["year.in"] == records["start"].dt.year).all(), name
        assert (records["month.out"] == records["end"].dt.month).all(), name
        # Every returned frame carries the input's index; the means are
        # those of the same rows run in order.
        result = gridmean.run(records, data, series=True, program=programs)
        plain = gridmean.run(records.reset_index(drop=True), data, series=True, program=programs)
        assert result.summary.index.equals(records.index[result.summary["row"]]), name
        assert result.verdicts.index.equals(records.index), name
        assert result.series.index.equals(records.index[result.series["row"]]), name
        assert result.summary.reset_index(drop=True).equals(plain.summary.reset_index(drop=True)), name


def test_series_rows_of_any_length_at_scale(programs, data, tmp_path):
    """10^5 records, nearly all of trimester length (3 to 5 months), a few of 1 to 40, some partly outside 2000-2002."""
    base = pd.read_csv(data / "records.csv")
    rng = np.random.default_rng(11)
    n = 100_000
    records = base.iloc[rng.integers(0, len(base), n)].reset_index(drop=True)
    first = rng.integers(1999 * 12 + 6, 2003 * 12, n)
    last = first + np.where(rng.random(n) < 0.999, rng.integers(2, 5, n), rng.integers(0, 40, n))
    records["year.in"], records["month.in"] = first // 12, first % 12 + 1
    records["year.out"], records["month.out"] = last // 12, last % 12 + 1
    result = gridmean.run(records, data, series=True, explain=False, program=programs)
    s = result.series
    assert len(result.summary) > 10_000
    # The series' months of every row are its window clipped to the period.
    count = s[s["column"] == "pm25"].groupby("row").size()
    rows = result.summary["row"].to_numpy()
    clipped = np.minimum(last[rows], 2002 * 12 + 11) - np.maximum(first[rows], 2000 * 12) + 1
    assert count.reindex(rows).to_numpy().tolist() == clipped.tolist()
    # The values as a plain CSV reader sees them, on a sample of rows.
    table = tmp_path / "t.csv"
    records.to_csv(table, index=False)
    work = tmp_path / "cli"
    work.mkdir()
    for name in gridmean.monthly_file_names():
        os.symlink(data / name, work / name)
    with open(table, "rb") as i:
        subprocess.run([os.path.join(programs, "gridmean")], cwd=work, stdin=i, stdout=subprocess.DEVNULL, check=True)
    with open(work / "no2.csv", newline="") as f:
        lines = [r for r in csv.reader(f) if r and r[0].strip()][1:]
    got = s[s["column"] == "no2"]
    assert len(lines) == len(rows)
    for k in range(0, len(rows), 997):
        want = [float(v) for v in lines[k][5:]]
        assert got.loc[got["row"] == rows[k], "value"].tolist() == want


INTERRUPTED_RUN = r"""
import sys
import numpy as np
import pandas as pd
import gridmean
base = pd.read_csv(sys.argv[1] + "/records.csv")
records = base.iloc[np.arange(2_000_000) % len(base)].reset_index(drop=True)
print("ready", flush=True)
gridmean.run(records, sys.argv[1], series=True, jobs=int(sys.argv[2]), program=sys.argv[3])
print("finished", flush=True)
"""


def processes_in(folder):
    """Ids of the processes whose working folder or command line lies in folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        if cwd.startswith(folder) or folder in command:
            found.append(int(pid))
    return found


@pytest.mark.parametrize("jobs", [1, 2])
def test_an_interrupt_mid_run_leaves_no_process_pipe_or_folder(programs, data, tmp_path, jobs):
    if jobs > 1 and not os.path.isfile(os.path.join(programs, "gridmean-split")):
        pytest.skip("no gridmean-split beside the programs")
    tmp, memory = tmp_path / "tmp", tmp_path / "memory"
    tmp.mkdir()
    memory.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp), GRIDMEAN_SPLIT_MEMORY_DIR=str(memory))
    caller = subprocess.Popen([sys.executable, "-c", INTERRUPTED_RUN, str(data), str(jobs), programs], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert caller.stdout.readline() == "ready\n"
        deadline = time.monotonic() + 60
        # Interrupted while gridmean itself runs (for the split: its chunks).
        while not any(os.path.basename(os.readlink(f"/proc/{p}/exe")) == "gridmean"
                      for p in processes_in(str(tmp)) if os.path.exists(f"/proc/{p}/exe")):
            assert caller.poll() is None and time.monotonic() < deadline, "the run ended before it was interrupted"
            time.sleep(0.01)
        time.sleep(0.2)
        caller.send_signal(signal.SIGINT)
        out, err = caller.communicate(timeout=60)
    finally:
        if caller.poll() is None:
            caller.kill()
    assert "finished" not in out and "KeyboardInterrupt" in err
    deadline = time.monotonic() + 20
    while (processes_in(str(tmp)) or os.listdir(tmp) or os.listdir(memory)) and time.monotonic() < deadline:
        time.sleep(0.05)  # the temporary folder is removed in the background
    assert processes_in(str(tmp)) == [] and os.listdir(tmp) == [] and os.listdir(memory) == []
