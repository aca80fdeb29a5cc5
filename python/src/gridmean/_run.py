"""Running the installed programs on a table of records."""
import contextlib
import os
import queue
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np
import pandas as pd

from . import _outputs, _table

DOMAINS = ("SFBA", "SAC", "LA")


def monthly_file_names():
    """The 108 monthly file names, in the order gridmean reads them."""
    return [f"PM_Jorv_{d}1KM.{y}{m:02d}.csv" for y in (2000, 2001, 2002) for m in range(1, 13) for d in DOMAINS]


@dataclass
class Result:
    """A run's outputs.

    summary: one row per located record (row, idnumber, domain, GridX, GridY,
    one column per value column); series: the monthly values in long form
    (row, idnumber, column, year, month, value) when asked for; verdicts:
    gridmean-explain's table with the input row of every line when explain
    was on; status and stderr: gridmean's exit status and standard error.
    """
    summary: pd.DataFrame
    series: Optional[pd.DataFrame]
    verdicts: Optional[pd.DataFrame]
    status: int
    stderr: str


class Stop(Exception):
    """gridmean stopped at bad content (exit status 0, STOP on standard error).

    code: the stop code; diagnostics: the diagnostic lines; row: the input row
    of the stopping line when gridmean-explain ran (else None); result: the
    rows written before the stop, as a Result.
    """

    def __init__(self, message, code, diagnostics, row, result):
        super().__init__(message)
        self.code = code
        self.diagnostics = diagnostics
        self.row = row
        self.result = result


class RunError(Exception):
    """A program ended with a run-time error (exit status other than 0).

    status and stderr are the failing program's; result holds what was
    written before the error, where any.
    """

    def __init__(self, message, status, stderr, result=None):
        super().__init__(message)
        self.status = status
        self.stderr = stderr
        self.result = result


def _programs(program, needed):
    """Paths of the needed programs: program (folder or gridmean's path), else $GRIDMEAN, else the PATH."""
    if program is None:
        program = os.environ.get("GRIDMEAN") or None
    found = {}
    for name in needed:
        if program is not None:
            p = Path(program)
            folder = p if p.is_dir() else p.parent
            path = p if (name == "gridmean" and not p.is_dir()) else folder / name
            path = str(path) if path.is_file() and os.access(path, os.X_OK) else None
            where = f"in {folder}"
        else:
            path = shutil.which(name)
            where = "on the PATH (set GRIDMEAN or program= to the programs' folder)"
        if path is None:
            raise FileNotFoundError(f"gridmean: the program {name} is not found {where}")
        found[name] = os.path.abspath(path)
    return found


def _monthly(monthly_dir):
    folder = Path(monthly_dir)
    if not folder.is_dir():
        raise FileNotFoundError(f"gridmean: the monthly folder {monthly_dir} does not exist")
    missing = [n for n in monthly_file_names()
               if (folder / n).is_dir() or not os.access(folder / n, os.R_OK)]
    if missing:
        shown = ", ".join(missing[:5]) + (f" and {len(missing) - 5} more" if len(missing) > 5 else "")
        raise FileNotFoundError(
            f"gridmean: {len(missing)} of the 108 monthly files are missing or unreadable in {monthly_dir}: {shown}")
    return folder.resolve()


def windows(start, end):
    """The window columns year.in, month.in, year.out, month.out from two date columns."""
    s = pd.to_datetime(pd.Series(start).reset_index(drop=True))
    e = pd.to_datetime(pd.Series(end).reset_index(drop=True))
    if len(s) != len(e):
        raise ValueError("start and end must have the same length")
    cols = {"year.in": s.dt.year, "month.in": s.dt.month, "year.out": e.dt.year, "month.out": e.dt.month}
    out = pd.DataFrame(cols)
    if out.isna().any().any():
        return out.astype("Int64")
    return out.astype("int64")


@contextlib.contextmanager
def _temporary_folder():
    """A private temporary folder, removed in the background afterwards.

    Deleting the outputs just written (tens of MB at 10^6 records) takes the
    file system a while that no caller needs to wait for; where no shell
    starts, the folder is removed here.
    """
    tmp = tempfile.mkdtemp(prefix="gridmean-")
    try:
        yield tmp
    finally:
        try:
            subprocess.run(["sh", "-c", 'rm -rf -- "$1" &', "sh", tmp], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            shutil.rmtree(tmp, ignore_errors=True)


def _read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _stop_code(status, stderr):
    if status != 0:
        return None
    for line in reversed(stderr.splitlines()):
        if line.startswith("STOP"):
            return line[4:].strip()
    return None


def _summary_frame(parsed, recs, domain_by_row):
    values, ids, gx, gy, means = parsed
    row = ids - 1  # the table was written with row numbers 1, 2, ... as identifiers
    frame = pd.DataFrame({"row": row, "idnumber": recs.ids[row]})
    codes = domain_by_row[row] if domain_by_row is not None else np.full(len(row), -1, dtype=np.int8)
    frame["domain"] = pd.Categorical.from_codes(codes, categories=list(DOMAINS))
    frame["GridX"] = gx
    frame["GridY"] = gy
    for k, name in enumerate(values):
        frame[name] = means[:, k]
    return frame


def _series_frame(folder, values, summary):
    parts = []
    for k, name in enumerate(values):
        r, serial, v = _outputs.read_series(os.path.join(folder, name + ".csv"), len(summary))
        parts.append(pd.DataFrame({"k": k, "s": r, "serial": serial, "value": v}))
    long = pd.concat(parts, ignore_index=True) if parts else pd.DataFrame(
        {"k": [], "s": [], "serial": [], "value": []})
    long = long.sort_values(["s", "k", "serial"], kind="stable")
    s = long["s"].to_numpy(dtype=np.int64)
    serial = long["serial"].to_numpy(dtype=np.int64)
    return pd.DataFrame({
        "row": summary["row"].to_numpy()[s],
        "idnumber": summary["idnumber"].to_numpy()[s],
        "column": pd.Categorical.from_codes(long["k"].to_numpy(dtype=np.int64), categories=values)
        if values else pd.Categorical([]),
        "year": serial // 12,
        "month": serial % 12 + 1,
        "value": long["value"].to_numpy(dtype=np.float64),
    })


def _verdict_frame(path, recs):
    v = _outputs.read_verdicts(path)
    v.insert(0, "row", v["line"].to_numpy(dtype=np.int64) - 2)
    written = v["idnumber"].to_numpy(dtype=np.float64, na_value=np.nan)
    known = ~np.isnan(written)
    ids = np.zeros(len(v), dtype=np.int64)
    ids[known] = recs.ids[written[known].astype(np.int64) - 1]
    ids = pd.arrays.IntegerArray(ids, ~known)
    v["idnumber"] = ids
    return v


def _located_domains(verdicts, n):
    """The domain code (in DOMAINS, -1 for none) of every input row that is located."""
    domain = np.full(n, -1, dtype=np.int8)
    located = (verdicts["outcome"] == "located").to_numpy()
    codes = pd.Categorical(verdicts["domain"], categories=list(DOMAINS)).codes
    domain[verdicts["row"].to_numpy(dtype=np.int64)[located]] = codes[located]
    return domain


def run(records, monthly_dir, series=False, explain=True, jobs=1, program=None):
    """Runs gridmean on records and returns a Result.

    records: a DataFrame (or a CSV path) with idnumber, latitude and longitude
    (or GridX, GridY and which.bb), year.in, month.in, year.out, month.out.
    jobs > 1 runs gridmean-split -j jobs. Raises ValueError for records that
    cannot be written as gridmean's table, FileNotFoundError for a missing
    program or monthly file, Stop for a stop and RunError for a run-time error.
    """
    if isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer)) or jobs < 1:
        raise ValueError("jobs must be a whole number of 1 or more")
    needed = ["gridmean"] + (["gridmean-explain"] if explain else []) + (["gridmean-split"] if jobs > 1 else [])
    programs = _programs(program, needed)
    monthly = _monthly(monthly_dir)
    recs = _table.check_records(records)

    with _temporary_folder() as tmp:
        rundir = os.path.join(tmp, "run")
        os.mkdir(rundir)
        for name in monthly_file_names():
            os.symlink(monthly / name, os.path.join(rundir, name))
        out = {k: os.path.join(tmp, k) for k in ("records.csv", "summary", "stderr", "verdicts", "explain.err")}
        read = {}

        def read_verdicts(explain_status):
            if explain_status in (0, 1) and os.path.getsize(out["verdicts"]) > 0:
                read["verdicts"] = _verdict_frame(out["verdicts"], recs)

        status, explain_status = _start_and_wait(programs, recs, out, rundir, monthly, explain, jobs, tmp,
                                                 read_verdicts)

        stderr = _read_text(out["stderr"])
        parsed = _outputs.read_summary(out["summary"], recs.n)
        verdicts = read.get("verdicts")
        domains = None
        if verdicts is not None:
            domains = _located_domains(verdicts, recs.n)
        elif not recs.by_place:
            # which.bb as given (only names of domains are ever located)
            domains = pd.Categorical(recs.columns[2][2], categories=list(DOMAINS)).codes.astype(np.int8)
        summary = None
        values = []
        if parsed is not None:
            values = parsed[0]
            summary = _summary_frame(parsed, recs, domains)
        else:
            summary = pd.DataFrame({"row": pd.Series(dtype="int64"), "idnumber": pd.Series(dtype="int64"),
                                    "domain": pd.Categorical([], categories=list(DOMAINS)),
                                    "GridX": pd.Series(dtype="int64"), "GridY": pd.Series(dtype="int64")})
        if verdicts is not None:
            located = verdicts.loc[verdicts["outcome"] == "located", "row"].to_numpy(dtype=np.int64)
            if not np.array_equal(located[: len(summary)], summary["row"].to_numpy()):
                raise RunError("gridmean and gridmean-explain disagree on the located records", status, stderr)
        result = Result(summary, None, verdicts, status, stderr)
        if series and parsed is not None:
            result.series = _series_frame(rundir, values, summary)

        code = _stop_code(status, stderr)
        if code is not None:
            diagnostics = _diagnostics(out["summary"])
            row = None
            if verdicts is not None:
                stops = verdicts.loc[verdicts["outcome"].isin(
                    ["corrupt_line", "bad_dates", "bad_domain", "unreadable_field"]), "row"]
                row = int(stops.iloc[0]) if len(stops) else None
            where = f" at row {row}" if row is not None else ""
            raise Stop(f"gridmean stopped{where} (STOP {code}): " + " / ".join(diagnostics), code, diagnostics, row,
                       result)
        if status != 0:
            raise RunError(f"gridmean ended with exit status {status}:\n{stderr.strip()}", status, stderr, result)
        if explain and verdicts is None:
            err = _read_text(out["explain.err"])
            raise RunError(f"gridmean-explain ended with exit status {explain_status}:\n{err.strip()}",
                           explain_status, err, result)
        return result


def _feed(chunks, pipes):
    """Writes the table into every pipe still read; a reader that has ended is dropped."""
    live = list(pipes)
    for chunk in chunks:
        for pipe in list(live):
            try:
                pipe.write(chunk)
            except (BrokenPipeError, OSError):
                live.remove(pipe)
    for pipe in pipes:
        try:
            pipe.close()
        except OSError:
            pass


def _start_and_wait(programs, recs, out, rundir, monthly, explain, jobs, tmp, explained):
    """Runs gridmean (or the split) and gridmean-explain side by side on the table.

    One run reads the table from a pipe, written by a thread while this one
    formats the next rows, so that the formatting overlaps the programs'
    work. The split needs the table as a file. explained(status) is called
    as soon as gridmean-explain has ended, while gridmean may still run, so
    that reading the verdicts overlaps the rest of its run.
    """
    files = []
    processes = []
    try:
        def sink(name):
            files.append(open(out[name], "wb"))
            return files[-1]

        if jobs > 1:
            _table.write_table(recs, out["records.csv"])
            table_in = lambda: files.append(open(out["records.csv"], "rb")) or files[-1]  # noqa: E731
        else:
            table_in = lambda: subprocess.PIPE  # noqa: E731
        if explain:
            processes.append(subprocess.Popen([programs["gridmean-explain"]], cwd=rundir, stdin=table_in(),
                                              stdout=sink("verdicts"), stderr=sink("explain.err")))
        if jobs > 1:
            command = [programs["gridmean-split"], "-j", str(int(jobs)), "-d", str(monthly), "-o", rundir,
                       "-g", programs["gridmean"], out["records.csv"]]
            processes.append(subprocess.Popen(command, cwd=rundir, stdin=subprocess.DEVNULL, stdout=sink("summary"),
                                              stderr=sink("stderr"), env=dict(os.environ, TMPDIR=tmp)))
        else:
            processes.append(subprocess.Popen([programs["gridmean"]], cwd=rundir, stdin=subprocess.PIPE,
                                              stdout=sink("summary"), stderr=sink("stderr")))
        for f in files:
            f.close()
        if jobs == 1:
            pipes = [p.stdin for p in processes]
            chunks = queue.Queue(maxsize=16)
            writer = threading.Thread(target=_feed, args=(iter(chunks.get, None), pipes), daemon=True)
            writer.start()
            try:
                for chunk in _table.table_chunks(recs):
                    chunks.put(chunk)
            finally:
                chunks.put(None)
                writer.join()
        if explain:
            explained(processes[0].wait())
        statuses = [p.wait() for p in processes]
    except BaseException:
        # Interrupted, or a program that would not start: nothing is left running.
        for p in processes:
            try:
                if p.stdin:
                    p.stdin.close()
            except OSError:
                pass
            p.kill()
            p.wait()
        raise
    finally:
        for f in files:
            f.close()
    return statuses[-1], (statuses[0] if explain else None)


def _diagnostics(path):
    """The diagnostic lines at the end of standard output: those after the last table row."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").split("\r\n")
    tail = []
    for line in reversed(lines):
        if not line:
            continue
        if line.startswith(" reading file:") or line.startswith(" nfield3:") or line.startswith("idnumber,"):
            break
        if len(line) > 16 and line[16] == "," and line[:16].strip().lstrip("-").isdigit():
            break
        tail.append(line.strip())
    return tail[::-1]


def explain(records, monthly_dir, program=None):
    """gridmean-explain's verdict table for records, with the input row of every line."""
    programs = _programs(program, ["gridmean-explain"])
    monthly = _monthly(monthly_dir)
    recs = _table.check_records(records)
    with _temporary_folder() as tmp:
        table = os.path.join(tmp, "records.csv")
        _table.write_table(recs, table)
        verdicts = os.path.join(tmp, "verdicts.csv")
        with open(table, "rb") as i, open(verdicts, "wb") as o:
            done = subprocess.run([programs["gridmean-explain"]], cwd=monthly, stdin=i, stdout=o,
                                  stderr=subprocess.PIPE)
        err = done.stderr.decode("utf-8", "replace")
        if done.returncode not in (0, 1) or os.path.getsize(verdicts) == 0:
            code = _stop_code(done.returncode, err)
            if code is not None:
                raise Stop(f"gridmean-explain stopped (STOP {code}): " + " / ".join(_diagnostics(verdicts)), code,
                           _diagnostics(verdicts), None, None)
            raise RunError(f"gridmean-explain ended with exit status {done.returncode}:\n{err.strip()}",
                           done.returncode, err)
        return _verdict_frame(verdicts, recs)
