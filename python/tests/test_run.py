"""gridmean.run and gridmean.explain against the programs run by hand."""
import math
import os
import shutil

import numpy as np
import pandas as pd
import pytest

import gridmean
from gridmean import _table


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
    assert list(s.columns) == ["row", "idnumber", "domain", "GridX", "GridY"] + names
    got = [[r.idnumber, r.GridX, r.GridY] + [getattr(r, n) for n in names] for r in s.itertuples()]
    want = [[int(r[0]), int(r[1]), int(r[2])] + [float(v) for v in r[3:3 + len(names)]] for r in run.rows]
    assert got == want
    located = [v for v in run.verdicts if v["outcome"] == "located"][: len(run.rows)]
    assert s["row"].tolist() == [int(v["line"]) - 2 for v in located]
    if explain:
        assert s["domain"].astype(str).tolist() == [v["domain"] for v in located]
        v = result.verdicts
        assert v["row"].tolist() == [int(x["line"]) - 2 for x in run.verdicts]
        for column in ("idnumber", "outcome", "domain", "ix", "iy", "months"):
            assert [("" if pd.isna(x) else str(x)) for x in v[column]] == [x[column] for x in run.verdicts], column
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
        gridmean.run(change(good_records(data)), data, program=programs)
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
