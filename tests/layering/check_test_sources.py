#!/usr/bin/env python3
"""Checks that tests/CMakeLists.txt names every test source file under tests/.

    check_test_sources.py ROOT

The test suites list their sources one by one, as the programs do, so a file
added to a folder of tests/ and not listed would never be built or run, and
nothing would say so. This check says so.

Test sources are the .cpp, .py, .sh and .R files below tests/, except under
tests/data/ (fixtures and the scripts that made them). Headers are not listed:
the sources that include them are. A file counts as named when its path below
tests/ stands in tests/CMakeLists.txt outside a comment, on its own (after a
blank, a quote, a parenthesis or "}/", as in
"${CMAKE_CURRENT_SOURCE_DIR}/explain/map_test.py", and before a blank, a
quote, a parenthesis, or the ":" or ";" of a list), or when its file name
stands in a named test source of the same folder (a helper that test runs).
Exit status 1 lists each file that is not named.
"""
import pathlib
import re
import sys

SUFFIXES = {".cpp", ".py", ".sh", ".R"}
UNLISTED_FOLDERS = {"data"}


def cmake_words(text: str) -> str:
    """The CMake file without its comments."""
    return "\n".join(re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines())


def unlisted_sources(root: pathlib.Path) -> list[str]:
    tests = root / "tests"
    listing = cmake_words((tests / "CMakeLists.txt").read_text(encoding="utf-8"))
    sources = [path for path in sorted(tests.rglob("*"))
               if path.is_file() and path.suffix in SUFFIXES
               and path.relative_to(tests).parts[0] not in UNLISTED_FOLDERS]
    named = {path for path in sources
             if re.search(r'(?:^|[\s"(]|\}/)' + re.escape(path.relative_to(tests).as_posix()) + r'(?=$|[\s"):;])',
                          listing, re.MULTILINE)}
    # Helpers that a named source runs, and the helpers those run.
    grown = True
    while grown:
        grown = False
        for path in sources:
            if path in named:
                continue
            word = re.compile(r"(?<![\w.-])" + re.escape(path.name) + r"(?![\w.-])")
            if any(other.parent == path.parent and word.search(other.read_text(encoding="utf-8", errors="replace"))
                   for other in named):
                named.add(path)
                grown = True
    return [f"tests/{path.relative_to(tests).as_posix()}" for path in sources if path not in named]


def main() -> int:
    missing = unlisted_sources(pathlib.Path(sys.argv[1]))
    for name in missing:
        print(f"{name}: not named in tests/CMakeLists.txt (never built or run)")
    if missing:
        print(f"{len(missing)} test source(s) not listed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
