"""gridmean.run and gridmean.explain against the programs run by hand."""
import contextlib
import csv
import math
import signal
import subprocess
import sys
import time
import os
import shutil
from pathlib import Path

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


def broken_monthly(data, tmp_path):
    """Links to the monthly files, one of them replaced by an empty file."""
    broken = tmp_path / "monthly"
    broken.mkdir()
    for name in gridmean.monthly_file_names():
        os.symlink(data / name, broken / name)
    os.remove(broken / "PM_Jorv_SAC1KM.200107.csv")
    (broken / "PM_Jorv_SAC1KM.200107.csv").write_text("")
    return broken


def test_run_time_error(programs, data, tmp_path):
    broken = broken_monthly(data, tmp_path)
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
    (set_value("idnumber", [0], None), "'idnumber': missing identifiers (NA or empty) in rows 0"),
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
    with pytest.raises(FileNotFoundError, match="gridmean-watch is not found"):
        gridmean.run(records, data, explain=False, program=tmp_path / "bin")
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


VERDICT_TABLE = (
    "line,idnumber,outcome,domain,ix,iy,x_km,y_km,months,detail,months_asked,months_in_period,months_without_data\n"
    "2,7,located,SFBA,25,62,-164.361,86.004,36,,203,36,0\n"
    "3,8,window_outside_period,SAC,38,64,-151.602,88.907,0,,2,0,0\n"
    "4,,corrupt_line,,,,,,,\"month.in: \"\"1,5\"\"\",,,\n"
    "5,9,a_new_outcome,LA,1,2,0.001,-0.5,3,,3,3,1\n"
    "6,10,located,SFBA,26,63,-163.361,87.004,12,,12,12,2\n"
)


@pytest.mark.parametrize("block", [1, 2, 3, 4, 1 << 17])
def test_the_verdict_table_reads_the_same_in_blocks_of_any_size(tmp_path, monkeypatch, block):
    from gridmean import _outputs
    path = tmp_path / "verdicts.csv"
    path.write_text(VERDICT_TABLE)
    monkeypatch.setattr(_outputs, "VERDICT_BLOCK", block)
    v = _outputs.read_verdicts(str(path))
    with open(path, "rb") as stream:
        pd.testing.assert_frame_equal(_outputs.read_verdicts(stream), v)
    assert v["line"].tolist() == [2, 3, 4, 5, 6] and v["line"].dtype == np.int64
    for column in ("idnumber", "ix", "months", "months_without_data"):
        assert v[column].dtype == "Int64", column
    assert [None if pd.isna(x) else x for x in v["idnumber"]] == [7, 8, None, 9, 10]
    assert [None if pd.isna(x) else x for x in v["months_asked"]] == [203, 2, None, 3, 12]
    assert v["x_km"].tolist()[:2] == [-164.361, -151.602] and math.isnan(v["x_km"][2])
    assert v["outcome"].cat.categories.tolist() == list(_outputs.OUTCOMES) + ["a_new_outcome"]
    assert v["outcome"].astype(str).tolist() == ["located", "window_outside_period", "corrupt_line",
                                                 "a_new_outcome", "located"]
    assert v["domain"].cat.categories.tolist() == ["SFBA", "SAC", "LA"]
    assert [None if pd.isna(x) else x for x in v["domain"]] == ["SFBA", "SAC", None, "LA", "SFBA"]
    assert [None if pd.isna(x) else x for x in v["detail"]] == [None, None, 'month.in: "1,5"', None, None]
    assert v["detail"].dtype == object


def test_a_verdict_table_of_its_header_alone(tmp_path):
    from gridmean import _outputs
    path = tmp_path / "verdicts.csv"
    path.write_text(VERDICT_TABLE.splitlines()[0] + "\n")
    v = _outputs.read_verdicts(str(path))
    assert len(v) == 0 and list(v.columns) == VERDICT_TABLE.splitlines()[0].split(",")
    assert v["line"].dtype == np.int64 and v["months"].dtype == "Int64" and v["outcome"].dtype == "category"


SUMMARY_TABLE = (
    " reading file: PM_Jorv_SFBA1KM.200001.csv\r\n"
    "idnumber,GridX,GridY,pm25,no2\r\n"
    + "".join(f"{k:16d},{k % 90:4d},{k % 70:4d},{'0.%03dE+01' % (k % 1000):>12},{'0.100E-02':>12} \r\n"
              for k in range(1, 40))
    + " STOP drovik_marker3: a diagnostic line of a stop, as long as a row is or longer\r\n"
)


@pytest.mark.parametrize("block", [1, 5, 64, 1 << 22])
def test_the_summary_reads_the_same_in_blocks_of_any_size(monkeypatch: pytest.MonkeyPatch, block: int) -> None:
    # Read while gridmean writes it, the summary comes in blocks; a stop's
    # diagnostic lines end the rows.
    from gridmean import _outputs
    import io
    monkeypatch.setattr(_outputs, "SUMMARY_BLOCK", block)
    summary = _outputs.read_summary(io.BytesIO(SUMMARY_TABLE.encode()), 39)
    assert summary is not None
    values, ids, gx, gy, means = summary
    assert values == ["pm25", "no2"] and ids.tolist() == list(range(1, 40))
    assert gx.tolist() == [k % 90 for k in range(1, 40)] and gy.tolist() == [k % 70 for k in range(1, 40)]
    assert means[:, 0].tolist() == [(k % 1000) / 100 for k in range(1, 40)] and (means[:, 1] == 0.001).all()


def test_a_file_read_while_its_program_writes_it_is_read_to_the_end(tmp_path):
    # Pauses leave the reader at the file's end for a while: only the
    # program's end ends the read.
    from gridmean._run import Growing
    import io
    path = tmp_path / "out"
    with open(path, "wb") as out:
        p = subprocess.Popen(["sh", "-c", "printf 'a,b\\n1,'; sleep 0.3; printf '2\\n'; sleep 0.2; printf '3,4\\n'"],
                             stdout=out)
    with open(path, "rb", buffering=0) as raw:
        frame = pd.read_csv(io.BufferedReader(Growing(raw, p), 4))
    assert p.wait() == 0
    assert frame.to_dict("list") == {"a": [1, 3], "b": [2, 4]}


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


def until_gridmean_runs(caller, tmp):
    """Waits until gridmean itself runs for the caller (for the split: its chunks), and a little longer."""
    deadline = time.monotonic() + 60
    while not any(os.path.basename(os.readlink(f"/proc/{p}/exe")) == "gridmean"
                  for p in processes_in(str(tmp)) if os.path.exists(f"/proc/{p}/exe")):
        assert caller.poll() is None and time.monotonic() < deadline, "the run ended before it was interrupted"
        time.sleep(0.01)
    time.sleep(0.2)


@pytest.mark.parametrize("jobs, group", [(1, False), (2, False), (1, True), (2, True)])
def test_an_interrupt_mid_run_leaves_no_process_pipe_or_folder(programs, data, tmp_path, jobs, group):
    """group: the interrupt goes to the caller's whole process group, as a terminal's Ctrl-C does."""
    if jobs > 1 and not os.path.isfile(os.path.join(programs, "gridmean-split")):
        pytest.skip("no gridmean-split beside the programs")
    tmp, memory = tmp_path / "tmp", tmp_path / "memory"
    tmp.mkdir()
    memory.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp), GRIDMEAN_SPLIT_MEMORY_DIR=str(memory))
    caller = subprocess.Popen([sys.executable, "-c", INTERRUPTED_RUN, str(data), str(jobs), programs], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=group)
    try:
        assert caller.stdout.readline() == "ready\n"
        # Interrupted while gridmean itself runs (for the split: its chunks).
        until_gridmean_runs(caller, tmp)
        if group:
            os.killpg(caller.pid, signal.SIGINT)
        else:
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


KILLED_RUN = r"""
import sys
import threading
import numpy as np
import pandas as pd
import gridmean
data, call, jobs, program, where = sys.argv[1:]
base = pd.read_csv(data + "/records.csv")
records = base.iloc[np.arange(20_000) % len(base)].reset_index(drop=True)
if call == "run":
    run = lambda: gridmean.run(records, data, jobs=int(jobs), program=program)
else:
    run = lambda: gridmean.explain(records, data, program=program)
if where == "thread":
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
else:
    run()
"""


def slow_programs(programs: str, folder: Path, slow: str) -> str:
    """The programs with one (slow) that reads its table and then runs on for minutes, as at 10^8 records."""
    folder.mkdir()
    for name in ("gridmean", "gridmean-explain", "gridmean-split", "gridmean-watch"):
        if name == slow:
            (folder / name).write_text("#!/bin/sh\ncat > /dev/null\nexec sleep 300\n")
            (folder / name).chmod(0o755)
        else:
            os.symlink(os.path.join(programs, name), folder / name)
    return str(folder)


def marked(mark):
    """Ids of the processes whose environment holds GRIDMEAN_TEST_MARK=mark."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"GRIDMEAN_TEST_MARK={mark}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


@pytest.mark.parametrize("call, jobs, where", [("run", 1, "main"), ("run", 2, "main"), ("run", 1, "thread"),
                                               ("run", 2, "thread"), ("explain", 1, "main")])
def test_a_caller_killed_outright_leaves_no_process_of_the_call(programs, data, tmp_path, call, jobs, where):
    """SIGKILL gives the caller no chance to end its programs: they end soon after it all the same.

    where: the call runs in the main thread or in a worker thread of the caller.
    """
    if jobs > 1 and not os.path.isfile(os.path.join(programs, "gridmean-split")):
        pytest.skip("no gridmean-split beside the programs")
    tmp, memory = tmp_path / "tmp", tmp_path / "memory"
    tmp.mkdir()
    memory.mkdir()
    mark = tmp_path.name
    env = dict(os.environ, TMPDIR=str(tmp), GRIDMEAN_SPLIT_MEMORY_DIR=str(memory), GRIDMEAN_TEST_MARK=mark)
    slow = slow_programs(programs, tmp_path / "programs", "gridmean" if call == "run" else "gridmean-explain")
    caller = subprocess.Popen([sys.executable, "-c", KILLED_RUN, str(data), call, str(jobs), slow, where], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        # Killed once the slow program (for the split: its chunks) has read its table.
        while not any(os.path.basename(os.readlink(f"/proc/{p}/exe")) == "sleep"
                      for p in marked(mark) if os.path.exists(f"/proc/{p}/exe")):
            assert caller.poll() is None and time.monotonic() < deadline, "the run ended before it was killed"
            time.sleep(0.01)
        caller.kill()
        caller.wait()
        # The watch looks every second; the split gets 5 s after SIGTERM to end its chunks.
        deadline = time.monotonic() + 15
        while (marked(mark) or os.listdir(memory)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert marked(mark) == [] and os.listdir(memory) == []
    finally:
        caller.kill()
        for p in marked(mark):
            with contextlib.suppress(OSError):
                os.kill(p, signal.SIGKILL)


def listed_cells(data):
    """{(domain, month serial): set of (GridX, GridY)} of the monthly files."""
    cells = {}
    for year in (2000, 2001, 2002):
        for month in range(1, 13):
            for domain in gridmean._names.DOMAINS:
                frame = pd.read_csv(data / gridmean._names.monthly_file_name(domain, year, month), usecols=[0, 1])
                cells[(domain, year * 12 + month - 1)] = set(zip(frame["GridX"], frame["GridY"]))
    return cells


def test_coverage_columns_agree_with_a_count_from_the_monthly_files(programs, data):
    records = pd.read_csv(data / "records.csv")
    result = gridmean.run(records, data, program=programs)
    s = result.summary
    cells = listed_cells(data)
    partly = 0
    for r in s.itertuples():
        given = records.iloc[r.row][["year.in", "month.in", "year.out", "month.out"]].astype(int)
        first, last = given["year.in"] * 12 + given["month.in"] - 1, given["year.out"] * 12 + given["month.out"] - 1
        inside = range(max(first, 2000 * 12), min(last, 2002 * 12 + 11) + 1)
        without = sum((r.GridX, r.GridY) not in cells[(r.domain, m)] for m in inside)
        assert (r.months_asked, r.months_in_period, r.months_without_data) == (last - first + 1, len(inside), without)
        partly += len(inside) < last - first + 1
    assert partly > 5 and (s["months_without_data"] > 0).sum() > 3


def test_rows_with_a_missing_place_or_window_pass_through(programs, data):
    records = pd.read_csv(data / "records.csv")
    records.index = records.index * 10 + 7  # an index of its own, kept
    for column, rows in (("latitude", [2]), ("month.out", [4, 5]), ("year.in", [5]), ("longitude", [6])):
        records[column] = records[column].astype("float64")
        records.iloc[rows, records.columns.get_loc(column)] = np.nan
    result = gridmean.run(records, data, series=True, program=programs)
    v = result.verdicts
    assert v["row"].tolist() == list(range(len(records))) and v.index.equals(records.index)
    assert v["outcome"].iloc[[2, 4, 5, 6]].astype(str).tolist() == ["missing_place", "missing_window",
                                                                    "missing_window", "missing_place"]
    assert v["line"].iloc[[2, 4, 5, 6]].isna().all() and v["line"].drop(v.index[[2, 4, 5, 6]]).notna().all()
    assert v["idnumber"].tolist() == records["idnumber"].tolist()
    assert not set(result.summary["row"]) & {2, 4, 5, 6}
    # The other rows are exactly those of a run without the passed rows.
    kept = records.drop(records.index[[2, 4, 5, 6]])
    plain = gridmean.run(kept, data, series=True, program=programs)
    assert result.summary.drop(columns="row").equals(plain.summary.drop(columns="row"))
    assert result.summary["row"].tolist() == [np.delete(np.arange(len(records)), [2, 4, 5, 6])[r]
                                              for r in plain.summary["row"]]
    assert result.series["value"].tolist() == plain.series["value"].tolist()
    # na="refuse" keeps the refusal; text in a number column is refused either way.
    with pytest.raises(ValueError, match="'latitude': missing values"):
        gridmean.run(records, data, program=programs, na="refuse")
    records["year.in"] = records["year.in"].astype(object)
    records.iloc[7, records.columns.get_loc("year.in")] = "soon"
    with pytest.raises(ValueError, match="'year.in': values that are not numbers in rows 7"):
        gridmean.run(records, data, program=programs)


def test_monthly_file_names_are_those_gridmean_sample_writes_and_gridmean_reads(programs, tmp_path):
    folder = tmp_path / "names"
    subprocess.run([os.path.join(programs, "gridmean-sample"), "--out", str(folder), "--columns", "1", "--cells",
                    "0.01", "--records", "0"], check=True, capture_output=True)
    names = gridmean.monthly_file_names()
    assert sorted(f for f in os.listdir(folder) if f.startswith("PM_")) == sorted(names) and len(names) == 108
    done = subprocess.run([os.path.join(programs, "gridmean")], cwd=folder, capture_output=True,
                          input=b"idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\n")
    read = [line[len(" reading file:"):] for line in done.stdout.decode().split("\r\n")
            if line.startswith(" reading file:")]
    assert read == names


def test_one_base_exception(programs, data, tmp_path):
    records = pd.read_csv(data / "records_grid.csv")
    records.loc[20, "which.bb"] = "sfba"
    with pytest.raises(gridmean.GridmeanError) as stop:
        gridmean.run(records, data, program=programs)
    assert type(stop.value) is gridmean.Stop
    broken = broken_monthly(data, tmp_path)
    with pytest.raises(gridmean.GridmeanError) as error:
        gridmean.run(records.head(5), broken, program=programs)
    assert type(error.value) is gridmean.RunError
    assert issubclass(gridmean.Stop, Exception) and not issubclass(gridmean.GridmeanError, ValueError)


# (birth, conception, gestation weeks, trimester weeks, [(start, end)] of the
# pregnancy and its three trimesters); the R package's tests hold the same.
PREGNANCIES = [
    ("2001-03-15", None, 39, (13, 27), [("2000-06-15", "2001-03-15"), ("2000-06-15", "2000-09-13"),
                                        ("2000-09-14", "2000-12-20"), ("2000-12-21", "2001-03-15")]),
    ("2000-07-01", "1999-09-25", None, (13, 27), [("1999-09-25", "2000-07-01"), ("1999-09-25", "1999-12-24"),
                                                  ("1999-12-25", "2000-03-31"), ("2000-04-01", "2000-07-01")]),
    ("2002-01-20", None, 22, (13, 27), [("2001-08-19", "2002-01-20"), ("2001-08-19", "2001-11-17"),
                                        ("2001-11-18", "2002-01-20"), (None, None)]),
    ("2001-05-01", None, 40, (12, 26), [("2000-07-25", "2001-05-01"), ("2000-07-25", "2000-10-16"),
                                        ("2000-10-17", "2001-01-22"), ("2001-01-23", "2001-05-01")]),
    (None, None, 40, (13, 27), [(None, None)] * 4),
]


@pytest.mark.parametrize("birth,conception,weeks,trimesters,want", PREGNANCIES)
def test_pregnancy_windows(birth, conception, weeks, trimesters, want):
    births = pd.Series(pd.to_datetime([birth]), index=[42])
    w = gridmean.pregnancy(births, conception=None if conception is None else pd.to_datetime([conception]),
                           gestation_weeks=None if weeks is None else [weeks], trimester_weeks=trimesters)
    assert w["window"].tolist() == ["pregnancy", "trimester1", "trimester2", "trimester3"]
    assert w["row"].tolist() == [0] * 4 and w.index.tolist() == [42] * 4
    got = [(None if pd.isna(a) else str(a.date()), None if pd.isna(b) else str(b.date()))
           for a, b in zip(w["start"], w["end"])]
    assert got == want
    for r in w.itertuples():
        if r.start is not pd.NaT:
            assert (getattr(r, "_5"), getattr(r, "_6")) == (r.start.year, r.start.month)


def day_weighted_by_hand(series, start, end):
    """sum(days * value) / sum(days) over a record's months, by calendar."""
    total = weighted = 0.0
    for year, month, value in series:
        first = pd.Timestamp(year, month, 1)
        last = first + pd.offsets.MonthEnd(0)
        days = (min(end, last) - max(start, first)).days + 1
        weighted += days * value
        total += days
    return weighted / total


def test_day_weights(programs, data):
    records = pd.read_csv(data / "records.csv").drop(columns=["year.in", "month.in", "year.out", "month.out"])
    rng = np.random.default_rng(9)
    records["start"] = pd.Timestamp("1999-10-01") + pd.to_timedelta(rng.integers(0, 1200, len(records)), unit="D")
    records["end"] = records["start"] + pd.to_timedelta(rng.integers(0, 200, len(records)), unit="D")
    weighted = gridmean.run(records, data, weights="days", series=True, program=programs)
    plain = gridmean.run(pd.concat([records, gridmean.windows(records["start"], records["end"])], axis=1), data,
                         series=True, program=programs)
    s = plain.series
    assert weighted.summary["row"].tolist() == plain.summary["row"].tolist()
    for r in weighted.summary.itertuples():
        start, end = records["start"].iloc[r.row], records["end"].iloc[r.row]
        for column in ("pm25", "no2"):
            mine = s[(s["row"] == r.row) & (s["column"] == column)]
            want = day_weighted_by_hand(zip(mine["year"], mine["month"], mine["value"]), start, end)
            assert getattr(r, column) == pytest.approx(want, rel=1e-12)
        clipped = (min(end, pd.Timestamp("2002-12-31")) - max(start, pd.Timestamp("2000-01-01"))).days + 1
        assert r.days_in_period == clipped
    assert (weighted.series.groupby(["row", "column"], observed=True)["days"].sum() > 0).all()


def test_residential_history_shares_the_month_of_a_move(programs, data):
    place = pd.read_csv(data / "records.csv")
    located = gridmean.run(place, data, program=programs).summary.drop_duplicates(["GridX", "GridY"])
    a, b = place.iloc[located["row"].iloc[0]], place.iloc[located["row"].iloc[1]]
    segments = pd.DataFrame({"idnumber": [7, 7, 8], "latitude": [a.latitude, b.latitude, b.latitude],
                             "longitude": [a.longitude, b.longitude, b.longitude],
                             "start": pd.to_datetime(["1999-01-01", "2001-02-10", "2000-01-01"]),
                             "end": pd.to_datetime(["2001-02-09", "2003-01-01", "2002-12-31"])})
    windows = pd.DataFrame({"idnumber": [7, 8, 9], "start": pd.to_datetime(["2000-11-01", "2000-05-05", "2001-01-01"]),
                            "end": pd.to_datetime(["2001-06-30", "2000-08-01", "2001-02-01"])}, index=[3, 4, 5])
    h = gridmean.history(segments, windows, data, program=programs)
    assert h.index.tolist() == [3, 4, 5] and h["idnumber"].tolist() == [7, 8, 9]
    assert h["days_asked"].tolist() == [242, 89, 32] and h["days_in_period"].tolist() == [242, 89, 0]
    assert h[["pm25", "no2"]].iloc[2].isna().all()
    # Person 7 by hand: each address's months from a plain run, February 2001
    # shared as 9 days at the first address and 19 at the second.
    both = pd.DataFrame({"idnumber": [1, 2], "latitude": [a.latitude, b.latitude],
                         "longitude": [a.longitude, b.longitude], "year.in": [2000, 2000], "month.in": [11, 11],
                         "year.out": [2001, 2001], "month.out": [6, 6]})
    s = gridmean.run(both, data, series=True, program=programs).series
    for column in ("pm25", "no2"):
        total = weighted = 0.0
        for row, (start, end) in ((0, ("2000-11-01", "2001-02-09")), (1, ("2001-02-10", "2001-06-30"))):
            mine = s[(s["row"] == row) & (s["column"] == column)]
            for year, month, value in zip(mine["year"], mine["month"], mine["value"]):
                first = pd.Timestamp(year, month, 1)
                days = max((min(pd.Timestamp(end), first + pd.offsets.MonthEnd(0))
                            - max(pd.Timestamp(start), first)).days + 1, 0)
                weighted += days * value
                total += days
        assert total == 242
        assert h[column].iloc[0] == pytest.approx(weighted / total, rel=1e-12)
