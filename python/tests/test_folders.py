"""The temporary folders that calls killed with SIGKILL leave behind, and the next call that removes them
and nothing else."""
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import gridmean
from gridmean import _folders

HELD_CALL = """
import sys, gridmean
gridmean.run(sys.argv[1] + "/records.csv", sys.argv[1], program=sys.argv[2])
"""


def running(pid):
    state = _folders.process_stat(pid)
    return state is not None and state[0] not in ("Z", "X")


def test_a_call_removes_the_folders_that_killed_calls_left_and_no_other(
        programs: str, data: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    root, outside, held = tmp_path / "root", tmp_path / "outside", tmp_path / "held"
    for folder in (root, held):
        folder.mkdir()
    hold = held / "hold"
    hold.touch()
    # Programs that read their table, then run until the hold file goes: a
    # call on them stays in its run. gridmean-explain says when it has read.
    for name in ("gridmean", "gridmean-explain"):
        said = f": > {shlex.quote(str(held))}/read.$$\n" if name == "gridmean-explain" else ""
        (held / name).write_text(f"#!/bin/sh\ncat > /dev/null\n{said}"
                                 f"while [ -e {shlex.quote(str(hold))} ]; do sleep 0.05; done\n")
        (held / name).chmod(0o755)
    os.symlink(os.path.join(programs, "gridmean-watch"), held / "gridmean-watch")
    callers = []

    def held_call():
        """A call on the held programs, once they have read its table: its folder."""
        before = {n for n in os.listdir(root) if n.startswith("gridmean-")}
        read = len(list(held.glob("read.*")))
        callers.append(subprocess.Popen([sys.executable, "-c", HELD_CALL, str(data), str(held)],
                                        env=dict(os.environ, TMPDIR=str(root)), start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while True:
            new = {n for n in os.listdir(root) if n.startswith("gridmean-")} - before
            if len(new) == 1 and len(list(held.glob("read.*"))) > read:
                return new.pop()
            assert time.monotonic() < deadline and callers[-1].poll() is None, "no call on the held programs"
            time.sleep(0.02)

    def folder_at(path, owner):
        path.mkdir()
        (path / "summary").write_text("some output\n")
        if owner is not None:
            (path / "owner").write_text(owner)

    def with_field(text, k, value):
        fields = text.rstrip("\n").split(" ")
        fields[k] = value
        return " ".join(fields) + "\n"

    try:
        # A call that runs on, and one killed (whose start keeps the other's folder).
        live_folder = held_call()
        live = (root / live_folder / "owner").read_text()
        killed = held_call()
        dead = (root / killed / "owner").read_text()
        assert int(dead.split(" ")[1]) == callers[-1].pid
        os.killpg(callers[-1].pid, signal.SIGKILL)  # the caller and its programs, as a job cancelled hard
        callers[-1].wait()
        assert (root / killed).is_dir(), "the folder of the killed call, before the next call"

        cases = [  # name, owner file (or how the folder is made), removed, why
            (killed, "call", True, "its call was killed"),
            (live_folder, "call", False, "its call runs"),
            ("gridmean-reused", with_field(live, 2, "1"), True, "its pid is now another process's"),
            ("gridmean-otherboot", with_field(dead, 3, "00000000-0000-0000-0000-000000000000"), False,
             "its owner ran on another boot or machine"),
            ("gridmean-unmarked", None, False, "it has no owner file"),
            ("gridmean-half", dead.rstrip("\n"), False, "its owner file is cut short"),
            ("gridmean-link", "link", False, "it is a link to a folder"),
            ("gridmean-split.abc123", dead, False, "it is named otherwise"),
        ]
        if os.geteuid() == 0:
            cases.append(("gridmean-otheruser", "chown", False, "it is another user's"))
        for name, owner, _, _ in cases:
            path = root / name
            if owner == "link":
                folder_at(outside, dead)
                path.symlink_to(outside)
            elif owner == "chown":
                folder_at(path, dead)
                for p in (path, path / "summary", path / "owner"):
                    os.chown(p, 65534, 65534)
            elif owner != "call":
                folder_at(path, owner)

        monkeypatch.setattr(tempfile, "tempdir", str(root))
        result = gridmean.run(data / "records.csv", data, program=programs)
        assert len(result.summary) > 0
        # Folders are removed in the background.
        deadline = time.monotonic() + 20
        while (any(name in os.listdir(root) for name, _, removed, _ in cases if removed)
               and time.monotonic() < deadline):
            time.sleep(0.05)
        left = os.listdir(root)
        assert [(name, why) for name, _, removed, why in cases if (name not in left) != removed] == []
        assert sorted(os.listdir(outside)) == ["owner", "summary"]
        assert (root / live_folder / "owner").read_text() == live
    finally:
        hold.unlink()
        for caller in callers:
            try:
                caller.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(caller.pid, signal.SIGKILL)
                caller.wait()
