#!/usr/bin/env python3
"""The layering check reports what it should, and nothing else.

    check_includes_test.py

Each case builds a small tree holding one source file with one include and
runs check_includes.py on it: an include against the layers must make it fail
and name the file and the include; an allowed one must pass.
"""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_includes.py")

# (file, its include, reported); a file of gridmean/config.hpp's name stands
# for the header sample may include, whose own includes count for sample too.
CASES = [
    ("sample/points.cpp", "coord/coord.hpp", True),
    ("sample/points.cpp", "gridmean/store.hpp", True),
    ("sample/points.cpp", "text/reads.hpp", True),
    ("sample/points.cpp", "gridmean/config.hpp", False),
    ("sample/points.cpp", "text/run_end.hpp", False),
    ("sample/points.cpp", "lambert.hpp", False),
    ("gridmean/config.hpp", "coord/coord.hpp", True),
    ("text/reads.cpp", "gridmean/config.hpp", True),
    ("text/reads.cpp", "coord/coord.hpp", True),
    ("coord/utm.cpp", "text/reads.hpp", True),
    ("gridmean/run.cpp", "explain/verdict.hpp", True),
    ("gridmean/run.cpp", "sample/domains.hpp", True),
    ("explain/run.cpp", "gridmean/run.hpp", False),
    ("explain/run.cpp", "sample/domains.hpp", True),
]


def run_case(file: str, include: str) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        source = root / file
        source.parent.mkdir(parents=True)
        # Spaces after the hash, as the preprocessor allows.
        source.write_text(f'#include <vector>\n#  include "{include}"\nint x;\n', encoding="utf-8")
        return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def main() -> int:
    failures = []
    for file, include, reported in CASES:
        result = run_case(file, include)
        line = f'{file}: includes "{include}"'
        if reported and (result.returncode != 1 or line not in result.stdout):
            failures.append(f"{line}: not reported (status {result.returncode}, output {result.stdout!r})")
        if not reported and (result.returncode != 0 or result.stdout):
            failures.append(f"{line}: reported though allowed (status {result.returncode}, "
                            f"output {result.stdout!r})")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
