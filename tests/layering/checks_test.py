#!/usr/bin/env python3
"""The checks of the tree's layout report what they should, and nothing else.

    checks_test.py

Each case builds a small tree and runs a check on it. check_includes.py, on
one source file with one include: an include against the layers must make it
fail and name the file and the include; an allowed one must pass.
check_test_sources.py, on a tests/CMakeLists.txt and one file under tests/:
a test source that neither the CMake file nor a listed test of its folder
names must make it fail and name the file.
"""
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).parent

# (file, its include, reported); a file of gridmean/config.hpp's name stands
# for the header sample may include, whose own includes count for sample too.
INCLUDE_CASES = [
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


# The CMake file of every test-source case, and (file below tests/, reported).
CMAKE = """# sample/forgotten_test.cpp is only in this comment
gridmean_test_suite(test_text
  SOURCES
    text/fields_test.cpp
    text/long_name_test.cpp
  LIBS gridmean_text)
add_test(NAME map COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/explain/map_test.py)
add_test(NAME install COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh")
"""
# A listed test that runs a helper of its folder.
INSTALL_TEST = 'python3 "$here/pages.py" "$prefix"\n'

SOURCE_CASES = [
    ("text/fields_test.cpp", False),
    ("text/render_test.cpp", True),
    ("fields_test.cpp", True),
    ("long_name_test.cpp", True),
    ("sample/forgotten_test.cpp", True),
    ("system/new_fault_test.cpp", True),
    ("explain/map_test.py", False),
    ("explain/report_test.py", True),
    ("install/install_test.sh", False),
    ("packages/r_test.R", True),
    ("e2e/harness.hpp", False),
    ("data/coord/make_fixtures.sh", False),
    ("install/pages.py", False),
    ("install/pages_more.py", True),
    ("text/pages.py", True),
]


def run_check(check: str, files: dict[str, str]) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, content in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(content, encoding="utf-8")
        return subprocess.run([sys.executable, str(HERE / check), str(root)], capture_output=True, text=True)


def verdict(case: str, result: subprocess.CompletedProcess, reported: bool, line: str) -> list[str]:
    if reported and (result.returncode != 1 or line not in result.stdout):
        return [f"{case}: not reported (status {result.returncode}, output {result.stdout!r})"]
    if not reported and (result.returncode != 0 or result.stdout):
        return [f"{case}: reported though allowed (status {result.returncode}, output {result.stdout!r})"]
    return []


def main() -> int:
    failures = []
    for file, include, reported in INCLUDE_CASES:
        # Spaces after the hash, as the preprocessor allows.
        result = run_check("check_includes.py", {file: f'#include <vector>\n#  include "{include}"\nint x;\n'})
        line = f'{file}: includes "{include}"'
        failures += verdict(line, result, reported, line)
    for file, reported in SOURCE_CASES:
        tree = {"tests/CMakeLists.txt": CMAKE, "tests/install/install_test.sh": INSTALL_TEST, f"tests/{file}": "\n"}
        result = run_check("check_test_sources.py", tree)
        failures += verdict(f"tests/{file}", result, reported, f"tests/{file}: not named")
    for failure in failures:
        print(failure)
    cases = len(INCLUDE_CASES) + len(SOURCE_CASES)
    print(f"{cases - len(failures)} of {cases} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
