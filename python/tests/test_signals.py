"""Signals that land on the calling process while it hands its table to the programs."""
import os
import signal
import subprocess
import threading
from pathlib import Path
from typing import Iterator, Tuple

import pandas as pd
import pytest

import gridmean
from gridmean import Result
from gridmean._run import COVERAGE


@pytest.fixture
def signals() -> Iterator[None]:
    """A profiler's SIGPROF and a timer's SIGALRM every millisecond, SIGWINCH and SIGCHLD as often, all handled."""
    names = (signal.SIGPROF, signal.SIGALRM, signal.SIGWINCH, signal.SIGCHLD)
    previous = {s: signal.signal(s, lambda signum, frame: None) for s in names}
    stop = threading.Event()

    def storm() -> None:
        while not stop.wait(0.001):
            os.kill(os.getpid(), signal.SIGWINCH)
            os.kill(os.getpid(), signal.SIGCHLD)

    sender = threading.Thread(target=storm, daemon=True)
    signal.setitimer(signal.ITIMER_PROF, 0.001, 0.001)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    sender.start()
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.setitimer(signal.ITIMER_REAL, 0)
        stop.set()
        sender.join()
        for s, handler in previous.items():
            signal.signal(s, handler)


@pytest.fixture(scope="module")
def many(programs: str, data: Path, tmp_path_factory: pytest.TempPathFactory) -> Tuple[pd.DataFrame, Result]:
    """10^5 records and their run without signals."""
    folder: Path = tmp_path_factory.mktemp("many")
    subprocess.run([os.path.join(programs, "gridmean-sample"), "--out", str(folder), "--no-grids", "--records",
                    "100000", "--seed", "7"], check=True, capture_output=True)
    records = pd.read_csv(folder / "records.csv")
    return records, gridmean.run(records, data, program=programs)


def test_the_table_arrives_whole_under_signals(programs: str, data: Path, many: Tuple[pd.DataFrame, Result],
                                               signals: None) -> None:
    records, clean = many
    means = [c for c in clean.summary.columns if c not in ("domain",) + COVERAGE]
    # Bytes lost mid-line stop gridmean; lost on a line's end, they drop records.
    for explain in (False, True, False):
        got = gridmean.run(records, data, explain=explain, program=programs)
        pd.testing.assert_frame_equal(got.summary[means], clean.summary[means])
        if explain:
            pd.testing.assert_frame_equal(got.verdicts, clean.verdicts)
