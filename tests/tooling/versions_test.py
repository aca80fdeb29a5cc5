#!/usr/bin/env python3
"""Checks that the project has one version, the one CMake's project() gives.

    versions_test.py VERSION SOURCE_DIR PROGRAM...

VERSION is CMake's PROJECT_VERSION. The R package (r/DESCRIPTION), the Python
package (python/pyproject.toml and gridmean.__version__) must carry it, the
newest numbered section of CHANGELOG.md and r/NEWS.md must name it, and every
PROGRAM must answer --version with its name and it, on standard output, with
status 0 and nothing on standard error. Each difference is listed; exit
status 1 when there is one.
"""
import os
import re
import subprocess
import sys


def first_match(path, pattern):
    """The first group of the first line of the file that matches, or None."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.match(pattern, line)
            if found:
                return found.group(1)
    return None


def main():
    version, source, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    # (where, pattern of the line that holds the version)
    copies = [
        ("r/DESCRIPTION", r"Version:\s*(\S+)\s*$"),
        ("python/pyproject.toml", r'version\s*=\s*"([^"]*)"'),
        ("python/src/gridmean/__init__.py", r'__version__\s*=\s*"([^"]*)"'),
        # The newest released section; "## Unreleased" above it is skipped.
        ("CHANGELOG.md", r"## (\d+\.\d+\.\d+)\b"),
        ("r/NEWS.md", r"# gridmean (\d+\.\d+\.\d+)\b"),
    ]
    faults = []
    for where, pattern in copies:
        found = first_match(os.path.join(source, where), pattern)
        if found != version:
            faults.append(f"{where}: {found or 'no version found'}, the project's is {version}")
    for program in programs:
        name = os.path.basename(program)
        done = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=60)
        want = f"{name} {version}\n"
        if (done.returncode, done.stdout, done.stderr) != (0, want, ""):
            faults.append(f"{name} --version: status {done.returncode}, {done.stdout!r} on standard output, "
                          f"{done.stderr!r} on standard error; expected {want!r}")
    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print(f"version {version} everywhere: {', '.join(w for w, _ in copies)} and {len(programs)} programs")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
