"""Running the installed programs on a table of records.

A call goes through the same steps, under the same names, as the R
package's gridmean_run (r/R/run.R), so that a change to one carries over to
the other: check the arguments, find the programs, check the monthly folder
and the records, link the monthly files into a temporary folder, run the
programs side by side (run_programs), read the verdicts, the summary and the
series back tied to the input rows (verdict_frame, summary_frame,
series_frame), check that gridmean and gridmean-explain agree on the
located records (check_agreement), and end with the run's outcome: a
result, a Stop or a RunError (raise_outcome).
"""
import contextlib
import io
import os
import queue
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from types import FrameType
from typing import IO, Any, BinaryIO, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from . import _missing, _outputs, _record, _table
from ._dates import as_days
from ._errors import RunError, Stop
from ._folders import process_stat, temporary_folder
from ._names import DOMAINS, monthly_file_names

# The outcomes of gridmean-explain at which gridmean stops.
STOP_OUTCOMES = ("corrupt_line", "bad_dates", "bad_domain", "unreadable_field")
# The columns that say what a located record's means stand on.
COVERAGE = ("months_asked", "months_in_period", "months_without_data")
# Seconds a program has to end on SIGTERM before it is killed.
END_GRACE = 5.0

Records = Union[pd.DataFrame, str, "os.PathLike[str]"]


@dataclass
class Result:
    """A run's outputs.

    summary: one row per located record (row, idnumber, domain, GridX, GridY,
    one column per value column, then months_asked, months_in_period and
    months_without_data); series: the monthly values in long form (row,
    idnumber, column, year, month, value) when asked for; verdicts:
    gridmean-explain's table with the input position of every line, and a
    line of its own for every row passed by for a missing place or window,
    when explain was on; status and stderr: gridmean's exit status and
    standard error. Every frame has the input's index of its rows. attrs:
    "gridmean_record", the run's record when explain was on (write_record()).
    """
    summary: pd.DataFrame
    series: Optional[pd.DataFrame]
    verdicts: Optional[pd.DataFrame]
    status: int
    stderr: str
    attrs: Dict[str, Any] = field(default_factory=dict)
    cells: Optional[pd.DataFrame] = None  # with buffer or nearest and cells=True: the cells each record used


def find_programs(program: Optional[Union[str, "os.PathLike[str]"]], needed: List[str]) -> Dict[str, str]:
    """Paths of the needed programs: program (folder or gridmean's path), else $GRIDMEAN, else the PATH."""
    if program is None:
        program = os.environ.get("GRIDMEAN") or None
    found = {}
    for name in needed:
        if program is not None:
            p = Path(program).expanduser()
            folder = p if p.is_dir() else p.parent
            candidate = p if (name == "gridmean" and not p.is_dir()) else folder / name
            path = str(candidate) if candidate.is_file() and os.access(candidate, os.X_OK) else None
            where = f"in {folder}"
        else:
            path = shutil.which(name)
            where = "on the PATH (set GRIDMEAN or program= to the programs' folder)"
        if path is None:
            raise FileNotFoundError(f"gridmean: the program {name} is not found {where}")
        found[name] = os.path.abspath(path)
    return found


def check_monthly(monthly_dir: Union[str, "os.PathLike[str]"]) -> Path:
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


def check_arguments(jobs: Any, na: Any, weights: Any = "months") -> None:
    if isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer)) or jobs < 1:
        raise ValueError("jobs must be a whole number of 1 or more")
    if na not in ("pass", "refuse"):
        raise ValueError('na must be "pass" or "refuse"')
    if weights not in ("months", "days"):
        raise ValueError('weights must be "months" or "days"')


def link_monthly(monthly: Path, rundir: str) -> None:
    os.mkdir(rundir)
    for name in monthly_file_names():
        os.symlink(monthly / name, os.path.join(rundir, name))


def read_text(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stop_code(status: int, stderr: str) -> Optional[str]:
    """The stop code of a run that stopped (exit status 0, a STOP line on standard error), else None."""
    if status != 0:
        return None
    for line in reversed(stderr.splitlines()):
        if line.startswith("STOP"):
            return line[4:].strip()
    return None


def verdict_frame(path: Union[str, "os.PathLike[str]", BinaryIO], recs: "_table.Records") -> pd.DataFrame:
    """gridmean-explain's table with row (the input position) in front and the user's identifiers.

    Line k + 2 of the table written holds input row recs.rows[k]; the rows
    left out for a missing place or window get a line of their own (line
    NA), and the whole is in input order.
    """
    v = _outputs.read_verdicts(path, recs.n)
    k = v["line"].to_numpy(dtype=np.int64) - 2
    v.insert(0, "row", recs.rows[k].astype(np.int64))
    passed, outcomes = recs.passed
    if len(passed):
        extra = v.iloc[:0].reindex(range(len(passed)))
        extra["row"] = passed
        extra["outcome"] = pd.Categorical(outcomes, categories=v["outcome"].cat.categories)
        v = pd.concat([v, extra], ignore_index=True).sort_values("row", kind="stable", ignore_index=True)
        v["line"] = _outputs.nullable_integers(v["line"].to_numpy(dtype=np.float64, na_value=np.nan))
    row = v["row"].to_numpy(dtype=np.int64)
    v["idnumber"] = recs.ids[row]
    v.index = recs.index[row]
    return v


def located_lines(verdicts: pd.DataFrame) -> np.ndarray:
    """The positions of the located records' lines in the verdicts, in the order of the summary's rows."""
    return np.flatnonzero((verdicts["outcome"] == "located").to_numpy())


def summary_frame(parsed: Any, recs: "_table.Records", verdicts: Optional[pd.DataFrame]) -> pd.DataFrame:
    """The summary rows with row, the user's idnumber, domain and the coverage columns."""
    if parsed is None:
        frame = pd.DataFrame({"row": pd.Series(dtype="int64"), "idnumber": pd.Series(recs.ids[:0]),
                              "domain": pd.Categorical([], categories=list(DOMAINS)),
                              "GridX": pd.Series(dtype="int64"), "GridY": pd.Series(dtype="int64")})
        for column in COVERAGE:
            frame[column] = pd.Series(dtype="Int64")
        frame.index = recs.index[:0]
        return frame
    values, ids, gx, gy, means = parsed
    row = ids - 1  # the table was written with the input positions + 1 as identifiers
    frame = pd.DataFrame({"row": row, "idnumber": recs.ids[row]})
    located = located_lines(verdicts)[: len(row)] if verdicts is not None else None
    if located is not None and verdicts is not None:
        codes = pd.Categorical(verdicts["domain"].array[located], categories=list(DOMAINS)).codes
    elif not recs.by_place:
        # which.bb as given (only names of domains are ever located)
        given = pd.Categorical(recs.columns[2][2], categories=list(DOMAINS)).codes.astype(np.int8)
        codes = given[np.searchsorted(recs.rows, row)]
    else:
        codes = np.full(len(row), -1, dtype=np.int8)
    frame["domain"] = pd.Categorical.from_codes(codes, categories=list(DOMAINS))
    frame["GridX"] = gx
    frame["GridY"] = gy
    for k, name in enumerate(values):
        frame[name] = means[:, k]
    for column in COVERAGE:
        if located is not None and verdicts is not None and column in verdicts and len(located) == len(row):
            frame[column] = verdicts[column].array[located]
        else:
            frame[column] = _outputs.missing_integers(len(row))
    frame.index = recs.index[row]
    return frame


def check_agreement(verdicts: Optional[pd.DataFrame], summary: pd.DataFrame, status: int, stderr: str) -> None:
    """The summary's rows must be the located records of the verdicts, in order."""
    if verdicts is None:
        return
    located = verdicts["row"].to_numpy(dtype=np.int64)[located_lines(verdicts)]
    if not np.array_equal(located[: len(summary)], summary["row"].to_numpy()):
        raise RunError("gridmean and gridmean-explain disagree on the located records", status, stderr)


def series_frame(parts: List[Tuple[str, int]], values: List[str], summary: pd.DataFrame, recs: "_table.Records"
                 ) -> pd.DataFrame:
    """The series files of the parts in long form: row, idnumber, column, year, month, value.

    parts: [(folder, summary rows it wrote)], in the order of the summary.
    """
    pieces = []
    offset = 0
    for folder, rows in parts:
        for k, name in enumerate(values):
            r, serial, v = _outputs.read_series(os.path.join(folder, name + ".csv"), rows)
            pieces.append(pd.DataFrame({"k": k, "s": r + offset, "serial": serial, "value": v}))
        offset += rows
    long = pd.concat(pieces, ignore_index=True) if pieces else pd.DataFrame(
        {"k": [], "s": [], "serial": [], "value": []})
    long = long.sort_values(["s", "k", "serial"], kind="stable")
    s = long["s"].to_numpy(dtype=np.int64)
    serial = long["serial"].to_numpy(dtype=np.int64)
    row = summary["row"].to_numpy()[s]
    frame = pd.DataFrame({
        "row": row,
        "idnumber": summary["idnumber"].to_numpy()[s],
        "column": pd.Categorical.from_codes(long["k"].to_numpy(dtype=np.int64), categories=values)
        if values else pd.Categorical([]),
        "year": serial // 12,
        "month": serial % 12 + 1,
        "value": long["value"].to_numpy(dtype=np.float64),
    })
    frame.index = recs.index[row]
    return frame


def diagnostics(path: str) -> List[str]:
    """The diagnostic lines at the end of standard output: those after the last table row.

    They are a few short lines: only the file's last 64 KiB are read.
    """
    with open(path, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        f.seek(max(size - 65536, 0))
        lines = f.read().decode("utf-8", "replace").split("\r\n")
    if size > 65536:
        lines = lines[1:]  # begun in the middle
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


def output_parts(rundir: str, out: Dict[str, str], jobs: int) -> List[Tuple[str, str]]:
    """[(folder of the series files, path of the summary)] of the run, in order.

    One job writes one summary; the split (with --parts) one folder
    part-K per chunk. A chunk that stopped ends its summary with the
    diagnostic lines, and the chunks after it do not count.
    """
    if jobs == 1:
        return [(rundir, out["summary"])]
    folders = sorted((f for f in os.listdir(rundir) if f.startswith("part-") and f[5:].isdigit()),
                     key=lambda f: int(f[5:]))
    parts = []
    for f in folders:
        summary = os.path.join(rundir, f, "summary.csv")
        parts.append((os.path.join(rundir, f), summary))
        if not os.path.exists(summary) or diagnostics(summary):
            break
    return parts


def read_outputs(parts: List[Tuple[str, str]], recs: Any, stream: Optional[BinaryIO] = None) -> Tuple[Any, List[int]]:
    """(value names, ids, GridX, GridY, means) of the parts' summaries together, and rows per part.

    stream: the one part's summary as a stream (read while gridmean writes it), in place of its path.
    """
    read = [_outputs.read_summary(summary if stream is None else stream, max(recs.n, 1))
            if os.path.exists(summary) else None for _, summary in parts]
    known = [r for r in read if r is not None]
    if not known:
        return None, [0] * len(parts)
    values = known[0][0]
    counts = [len(r[1]) if r is not None else 0 for r in read]
    joined = (values,) + tuple(np.concatenate([r[k] for r in known]) for k in (1, 2, 3)) + (
        np.vstack([r[4] for r in known]) if known else np.zeros((0, len(values))),)
    return joined, counts


def raise_outcome(result: Result, code: Optional[str], status: int, explain_status: Optional[int],
                  out: Dict[str, str], verdicts: Optional[pd.DataFrame], explain: bool) -> Result:
    """Raises the run's Stop or RunError, if any; the result otherwise."""
    if code is not None:
        found = diagnostics(out["diagnostics"]) if out.get("diagnostics") else []
        row = None
        if verdicts is not None:
            stops = verdicts.loc[verdicts["outcome"].isin(STOP_OUTCOMES).to_numpy(), "row"]
            row = int(stops.iloc[0]) if len(stops) else None
        where = f" at row {row}" if row is not None else ""
        raise Stop(f"gridmean stopped{where} (STOP {code}): " + " / ".join(found), code, found, row, result)
    if status != 0:
        raise RunError(f"gridmean ended with exit status {status}:\n{result.stderr.strip()}", status, result.stderr,
                       result)
    if explain and verdicts is None:
        err = read_text(out["explain.err"])
        raise RunError(f"gridmean-explain ended with exit status {explain_status}:\n{err.strip()}",
                       explain_status, err, result)
    return result


def run_months(records: Records, monthly_dir: Union[str, "os.PathLike[str]"], series: bool = False,
               explain: bool = True, jobs: int = 1, program: Optional[Union[str, "os.PathLike[str]"]] = None,
               na: str = "pass", missing: Optional[str] = None, min_coverage: float = 0.0) -> Result:
    """run() with weights="months": gridmean's own means, every month of the window alike."""
    check_arguments(jobs, na)
    _missing.check_missing(missing, min_coverage)
    given, missing = missing, _missing.choice(missing)
    keep_series = series
    series = series or (not explain and (missing == "omit" or min_coverage > 0))
    needed = ["gridmean"] + (["gridmean-explain"] if explain else []) + (["gridmean-split"] if jobs > 1 else []) + [
        "gridmean-watch"]
    programs = find_programs(program, needed)
    monthly = check_monthly(monthly_dir)
    recs = _table.check_records(records, na)

    with temporary_folder() as tmp:
        rundir = os.path.join(tmp, "run")
        link_monthly(monthly, rundir)
        out = {k: os.path.join(tmp, k) for k in ("records.csv", "summary", "stderr", "verdicts", "explain.err",
                                                 "record.json")}

        def explained(stream: BinaryIO) -> pd.DataFrame:
            return verdict_frame(stream, recs)

        def summarised(stream: Optional[BinaryIO]) -> Tuple[list, Any]:
            parts = output_parts(rundir, out, jobs)
            return parts, read_outputs(parts, recs, stream)

        status, explain_status, verdicts, (parts, (parsed, counts)) = run_programs(
            programs, recs, out, rundir, monthly, explain, jobs, tmp, explained, summarised)

        stderr = read_text(out["stderr"])
        code = stop_code(status, stderr)
        out["diagnostics"] = parts[-1][1] if parts else ""
        summary = summary_frame(parsed, recs, verdicts)
        check_agreement(verdicts, summary, status, stderr)
        result = Result(summary, None, verdicts, status, stderr)
        record = _record.read_record(out["record.json"], _record.call_options(
            monthly_dir, series=keep_series, explain=explain, jobs=jobs, weights="months", na=na, missing=missing,
            min_coverage=min_coverage))
        if series and parsed is not None:
            result.series = series_frame([(folder, n) for (folder, _), n in zip(parts, counts)], parsed[0],
                                         summary, recs)
        result = raise_outcome(result, code, status, explain_status, out, verdicts, explain)
    values = list(parsed[0]) if parsed is not None else []
    result.summary, zeros = _missing.month_means(result.summary, result.series, values, missing, min_coverage)
    result.series = result.series if keep_series else None
    _missing.warn_zero(zeros, len(result.summary), "means", given)
    return _record.attach(result, record)


def feed(chunks: Iterable[bytes], pipe: BinaryIO) -> None:
    """Writes the table into one program's pipe; a reader that has ended only drops out.

    Each pipe has a thread and a queue of its own, so that the slower
    reader does not hold the faster one back.
    """
    live = True
    for chunk in chunks:
        if live:
            try:
                pipe.write(chunk)
            except (BrokenPipeError, OSError, ValueError):
                live = False
    try:
        pipe.close()
    except OSError:
        pass


def end_programs(processes: List["subprocess.Popen[bytes]"]) -> None:
    """Ends the programs still running: SIGTERM, up to END_GRACE seconds to end, then SIGKILL.

    SIGTERM lets gridmean-split end its chunks and remove its work and
    memory folders; SIGKILL would leave them behind.
    """
    for p in processes:
        try:
            if p.stdin:
                p.stdin.close()
        except OSError:
            pass
        if p.poll() is None:
            p.terminate()
    deadline = time.monotonic() + END_GRACE
    for p in processes:
        try:
            p.wait(max(deadline - time.monotonic(), 0.01))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def start_watch(watch: str, processes: List["subprocess.Popen[bytes]"], done: str
                ) -> Optional["subprocess.Popen[bytes]"]:
    """gridmean-watch (the path watch) over the programs; None where /proc does not tell the start times.

    It ends the programs once the caller is gone, however it died (SIGKILL
    and the OOM killer leave it no chance to end them itself). The programs
    stay in the caller's process group, so that a terminal's Ctrl-C reaches
    them as before. A watch that cannot start leaves the run as it is.
    """
    targets = []
    for pid in [os.getpid()] + [p.pid for p in processes]:
        own = process_stat(pid)
        if own is None or not (own[1] or "").isdigit():
            return None
        targets.append(f"{pid}/{own[1]}")
    caller, start = targets[0].split("/")
    try:
        return subprocess.Popen([watch, caller, start, done] + targets[1:], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return None


def end_watch(watch: List[Optional["subprocess.Popen[bytes]"]]) -> None:
    if watch and watch[0] is not None:
        watch[0].kill()
        watch[0].wait()


def run_programs(programs: Dict[str, str], recs: Any, out: Dict[str, str], rundir: str, monthly: Path, explain: bool,
                 jobs: int, tmp: str, explained: Callable[[BinaryIO], pd.DataFrame],
                 summarised: Callable[[Optional[BinaryIO]], Any]) -> Tuple[int, Optional[int], Optional[pd.DataFrame],
                                                                           Any]:
    """Runs gridmean (or the split) and gridmean-explain side by side on the table.

    One run reads the table from a pipe, written by a thread while this one
    formats the next rows, so that the formatting overlaps the programs'
    work. The split needs the table as a file, and writes each chunk's
    outputs into a folder of its own (--parts: nothing is copied).
    From the programs' start, explained(stream) reads the verdicts in a
    thread of its own while gridmean-explain still writes them (a Growing
    file), so that the read overlaps the formatting and both programs' run;
    so does summarised(stream), which reads gridmean's summary as it grows
    (the split's parts, summarised(None), once the split has ended).
    Returns gridmean's exit status, gridmean-explain's (None without it),
    what explained returned (None without explain, or where
    gridmean-explain ended with another status than 0 or 1 or wrote
    nothing) and what summarised returned. Interrupted, it ends the
    programs before it passes the interrupt on; gridmean-watch
    (start_watch) ends them once the caller is gone, however it died.
    """
    files: List[IO[bytes]] = []
    processes: List["subprocess.Popen[bytes]"] = []
    writers: List[Tuple[threading.Thread, "queue.Queue[Optional[bytes]]"]] = []
    with _interrupts_seen() as interrupts:
        return _run_programs(programs, recs, out, rundir, monthly, explain, jobs, tmp, explained, summarised,
                             files, processes, writers, interrupts)


@contextlib.contextmanager
def _interrupts_seen() -> Iterator[List[int]]:
    """A list that holds an entry for every interrupt (SIGINT) of the call.

    pandas' reader turns an interrupt that comes while it reads into a parse
    error, which a run whose gridmean-explain failed then drops: the caller's
    interrupt would be lost, and the run go on to a run-time error. The
    interrupt still raises KeyboardInterrupt where it lands, and the run
    raises it again wherever an error could have hidden it. Only the main
    thread may set a handler; elsewhere the list stays empty.
    """
    seen: List[int] = []
    previous = signal.getsignal(signal.SIGINT)
    if threading.current_thread() is not threading.main_thread() or not callable(previous):
        yield seen
        return
    chained = previous

    def on_interrupt(signum: int, frame: Optional[FrameType]) -> None:
        seen.append(signum)
        chained(signum, frame)

    signal.signal(signal.SIGINT, on_interrupt)
    try:
        yield seen
    finally:
        signal.signal(signal.SIGINT, previous)


def _run_programs(programs: Dict[str, str], recs: Any, out: Dict[str, str], rundir: str, monthly: Path, explain: bool,
                  jobs: int, tmp: str, explained: Callable[[BinaryIO], pd.DataFrame],
                  summarised: Callable[[Optional[BinaryIO]], Any],
                  files: List[IO[bytes]], processes: List["subprocess.Popen[bytes]"],
                  writers: List[Tuple[threading.Thread, "queue.Queue[Optional[bytes]]"]],
                  interrupts: List[int]) -> Tuple[int, Optional[int], Optional[pd.DataFrame], Any]:
    watch: List[Optional["subprocess.Popen[bytes]"]] = []
    readers: List[ThreadRead] = []
    try:
        def sink(name: str) -> IO[bytes]:
            files.append(open(out[name], "wb"))
            return files[-1]

        def table_in() -> Union[int, IO[bytes]]:
            if jobs > 1:
                files.append(open(out["records.csv"], "rb"))
                return files[-1]
            return subprocess.PIPE

        if jobs > 1:
            _table.write_table(recs, out["records.csv"])
        if explain:
            processes.append(subprocess.Popen([programs["gridmean-explain"], "--record", out["record.json"]],
                                              cwd=rundir, stdin=table_in(),
                                              stdout=sink("verdicts"), stderr=sink("explain.err")))
        if jobs > 1:
            command = [programs["gridmean-split"], "-j", str(int(jobs)), "--parts", "-d", str(monthly), "-o",
                       rundir, "-g", programs["gridmean"], out["records.csv"]]
            processes.append(subprocess.Popen(command, cwd=rundir, stdin=subprocess.DEVNULL, stdout=sink("summary"),
                                              stderr=sink("stderr"), env=dict(os.environ, TMPDIR=tmp)))
        else:
            processes.append(subprocess.Popen([programs["gridmean"]], cwd=rundir, stdin=subprocess.PIPE,
                                              stdout=sink("summary"), stderr=sink("stderr")))
        watch.append(start_watch(programs["gridmean-watch"], processes, os.path.join(tmp, "done")))
        for f in files:
            f.close()
        for read, name, process in ([(explained, "verdicts", processes[0])] if explain else []) + (
                [(summarised, "summary", processes[-1])] if jobs == 1 else []):
            raw = open(out[name], "rb", buffering=0)
            files.append(raw)
            readers.append(ThreadRead(read, raw, process))
        if jobs == 1:
            for p in processes:
                chunks: "queue.Queue[Optional[bytes]]" = queue.Queue()
                writers.append((threading.Thread(target=feed, args=(iter(chunks.get, None), p.stdin), daemon=True),
                                chunks))
                writers[-1][0].start()
            for chunk in _table.table_chunks(recs):
                for _, chunks in writers:
                    chunks.put(chunk)
            for _, chunks in writers:
                chunks.put(None)
        for writer, _ in writers:
            writer.join()
        processes[-1].wait()
        if jobs == 1:
            outputs, error = readers[-1].result()
            if error is not None:
                raise error
        else:
            outputs = summarised(None)
        verdicts = error = None
        if explain:
            verdicts, error = readers[0].result()
        statuses = [p.wait() for p in processes]
        if interrupts:
            raise KeyboardInterrupt
        if explain and (statuses[0] not in (0, 1) or os.path.getsize(out["verdicts"]) == 0):
            verdicts = None
        elif error is not None:
            raise error
    except BaseException:
        # Interrupted, or a program that would not start: nothing is left
        # running. The programs end first, so that a writer blocked on a
        # pipe sees it break.
        end_programs(processes)
        for writer, chunks in writers:
            # An interrupt that lands inside the queue's own lock handling
            # can leave its lock taken for good: then the writer (a daemon
            # thread) is left as it is rather than this call hanging.
            if not chunks.mutex.acquire(timeout=END_GRACE):
                continue
            chunks.mutex.release()
            with contextlib.suppress(queue.Empty):
                while True:
                    chunks.get_nowait()
            chunks.put(None)
            writer.join(END_GRACE)
        for reader in readers:
            reader.thread.join(END_GRACE)  # its file ends with its program
        raise
    finally:
        end_watch(watch)
        for f in files:
            f.close()
    return statuses[-1], (statuses[0] if explain else None), verdicts, outputs


class ThreadRead:
    """Reads a file that a running program writes (the verdicts, the summary) in a thread of its own, from its start.

    So the read overlaps the formatting of the table and the programs' run
    instead of following them. An interrupt lands in the calling thread
    alone, never inside the read.
    """

    def __init__(self, read: Callable[[BinaryIO], Any], raw: io.RawIOBase, process: "subprocess.Popen[bytes]") -> None:
        self.value: Any = None
        self.error: Optional[Exception] = None
        self.thread = threading.Thread(target=self._read, args=(read, raw, process), daemon=True)
        self.thread.start()

    def _read(self, read: Callable[[BinaryIO], Any], raw: io.RawIOBase, process: "subprocess.Popen[bytes]") -> None:
        try:
            self.value = read(io.BufferedReader(Growing(raw, process), 1 << 20))
        except Exception as e:  # the caller's to raise
            self.error = e

    def result(self) -> Tuple[Any, Optional[Exception]]:
        """What the read returned, or its error, once the program has ended and all is read."""
        while self.thread.is_alive():
            self.thread.join(0.05)  # a bounded wait, so that an interrupt is taken at once
        return self.value, self.error


class Growing(io.RawIOBase):
    """A file that a running program writes, read up to its end once the program has ended."""

    def __init__(self, raw: io.RawIOBase, process: "subprocess.Popen[bytes]") -> None:
        self.raw = raw
        self.process = process

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> Optional[int]:
        while True:
            n = self.raw.readinto(buffer)
            if n:
                return n
            if self.process.poll() is not None:
                # Ended: what it wrote before is all in the file.
                return self.raw.readinto(buffer)
            time.sleep(0.002)


def explain(records: Records, monthly_dir: Union[str, "os.PathLike[str]"],
            program: Optional[Union[str, "os.PathLike[str]"]] = None, na: str = "pass") -> pd.DataFrame:
    """gridmean-explain's verdict table for records, with the input position (row) of every line.

    Parameters:
        records: as for run().
        monthly_dir: the folder of the 108 monthly files.
        program: as for run().
        na: as for run(): "pass" gives a row with a missing place or window
            the verdict missing_place or missing_window; "refuse" refuses it.

    Raises Stop when gridmean-explain stops (a table it cannot read at all),
    RunError for its run-time errors.
    """
    check_arguments(1, na)
    programs = find_programs(program, ["gridmean-explain", "gridmean-watch"])
    monthly = check_monthly(monthly_dir)
    recs = _table.check_records(records, na)
    with temporary_folder() as tmp:
        table = os.path.join(tmp, "records.csv")
        _table.write_table(recs, table)
        verdicts, record = os.path.join(tmp, "verdicts.csv"), os.path.join(tmp, "record.json")
        with open(table, "rb") as i, open(verdicts, "wb") as o:
            done = subprocess.Popen([programs["gridmean-explain"], "--record", record], cwd=monthly, stdin=i, stdout=o,
                                    stderr=subprocess.PIPE)
            watch = [start_watch(programs["gridmean-watch"], [done], os.path.join(tmp, "done"))]
            try:
                _, written = done.communicate()
            except BaseException:
                end_programs([done])
                raise
            finally:
                end_watch(watch)
        err = written.decode("utf-8", "replace")
        if done.returncode not in (0, 1) or os.path.getsize(verdicts) == 0:
            code = stop_code(done.returncode, err)
            if code is not None:
                found = diagnostics(verdicts)
                raise Stop(f"gridmean-explain stopped (STOP {code}): " + " / ".join(found), code, found, None, None)
            raise RunError(f"gridmean-explain ended with exit status {done.returncode}:\n{err.strip()}",
                           done.returncode, err)
        return _record.attach(verdict_frame(verdicts, recs),
                              _record.read_record(record, _record.call_options(monthly_dir, na=na)))


def windows(start: Sequence, end: Sequence) -> pd.DataFrame:
    """The window columns year.in, month.in, year.out, month.out from two date columns.

    Parameters:
        start, end: the window's first and last day (datetime64 values,
            date objects or text YYYY-MM-DD; other text is refused, not
            guessed), of equal length, paired by position.

    The frame returned has the index of start (a Series) as it is,
    duplicates and order included, so that
    pd.concat([cohort, windows(cohort["start"], cohort["end"])], axis=1)
    pairs every row with its own window; other sequences get 0, 1, ... A
    missing date gives missing (NA) window columns.
    """
    index = start.index if isinstance(start, pd.Series) else None
    s = pd.Series(as_days(start, "start").astype("datetime64[ns]"), index=index)
    e = pd.Series(as_days(end, "end").astype("datetime64[ns]"), index=index if len(end) == len(s) else None)
    if len(s) != len(e):
        raise ValueError("start and end must have the same length")
    cols = {"year.in": s.dt.year.to_numpy(), "month.in": s.dt.month.to_numpy(),
            "year.out": e.dt.year.to_numpy(), "month.out": e.dt.month.to_numpy()}
    out = pd.DataFrame(cols, index=s.index)
    if out.isna().any().any():
        return out.astype("Int64")
    return out.astype("int64")


__all__: List[str] = ["Result", "run_months", "explain", "windows"]
