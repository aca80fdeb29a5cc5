#!/usr/bin/env python3
"""Runs the reference cases kept beside the project against a gridmean binary.

    run.py CHECKER BINARY

Every case must pass, except the cases listed in DEVIATIONS: there the
reference output records a fault that gridmean mends on purpose. Each of
those is run too, kept, and held to the mended behaviour instead.
"""
import pathlib
import subprocess
import sys
import tempfile

# case -> (exit status, a text that standard error must hold, a file of the
# working folder that must be left exactly as it was)
DEVIATIONS = {
    # A value column named after a monthly file: the reference run replaces
    # that monthly file with its series file and ends with status 0. gridmean
    # refuses the series file and leaves the monthly file untouched.
    "series_overwrites_monthly_file": (
        2,
        "Cannot open file 'PM_Jorv_SFBA1KM.200001.csv': Is one of the monthly input files",
        "PM_Jorv_SFBA1KM.200001.csv",
    ),
}


def main() -> int:
    checker, binary = pathlib.Path(sys.argv[1]), sys.argv[2]
    names = sorted(p.name[: -len(".tar.gz")] for p in (checker.parent / "cases").glob("*.tar.gz"))
    regular = [n for n in names if n not in DEVIATIONS]
    status = subprocess.call([sys.executable, str(checker), binary, *regular])

    for name, (want_status, want_text, kept_file) in DEVIATIONS.items():
        if name not in names:
            continue
        with tempfile.TemporaryDirectory() as keep:
            checked = subprocess.call([sys.executable, str(checker), "--keep", keep, binary, name],
                                      stdout=subprocess.DEVNULL)
            case = pathlib.Path(keep) / name
            if not case.exists():
                print(f"{name} (mended): " + ("the reference output matched" if checked == 0
                                              else "the case could not be run"))
                status = 1
                continue
            actual = case / "actual"
            got_status = int((actual / "status").read_text().strip())
            got_stderr = (actual / "stderr").read_text(errors="replace")
            before = (case / "work" / kept_file).read_bytes()
            after_path = actual / "files" / kept_file
            problems = []
            if got_status != want_status:
                problems.append(f"exit status {got_status}, not {want_status}")
            if want_text not in got_stderr:
                problems.append(f"standard error lacks {want_text!r}")
            if not after_path.exists() or after_path.read_bytes() != before:
                problems.append(f"{kept_file} was changed")
            if problems:
                print(f"{name} (mended): " + "; ".join(problems))
                status = 1
            else:
                print(f"{name} (mended): refused, {kept_file} kept")
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
