#!/usr/bin/env python3
"""make lint: the static checks of the whole tree, findings listed by folder.

    lint.py [--jobs N] [--build FOLDER] [--only CHECK,...] [--log FILE] [ROOT]

The checks, each over every file of its kind below ROOT (default: the
repository this script is in):

  clang-tidy    every C++ source (.cpp) with the checked-in .clang-tidy, through
                the compile database of a build folder configured here with
                clang++ (FOLDER, default ROOT/build-lint: the programs, the
                tests and the benchmarks; FOLDER/fuzz: the fuzz targets). The
                headers are checked through the sources that include them. A
                source no build compiles is a finding too: nothing could check it.
  clang-format  every C++ source and header against the checked-in .clang-format
                (clang-format --dry-run -Werror).
  flake8        the Python package, python/, with python/.flake8.
  mypy          the same, with python/mypy.ini.
  lintr         the R package, r/, with r/.lintr.

Each check prints its findings (file:line: message) and their count per
top-level folder (per area folder below tests/), so that each folder's owner
sees what is theirs. A check
whose tool is missing is skipped with the package to install; one that cannot
run (a build folder that does not configure, a tool that crashes) fails.

--log FILE writes one line per check and a last line in CTest's form ("N tests
failed out of T", a skipped check's line ending in "(Skipped)"), which make
test's verdict (scripts/test-verdict.sh) counts as it counts a CTest phase.
The exit status is 1 when any check found something or could not run.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
from typing import Any

CHECKS = ["clang-tidy", "clang-format", "flake8", "mypy", "lintr"]
CPP_SOURCES = {".cpp"}
CPP_FILES = {".cpp", ".hpp", ".h"}
# Folders of the tree that hold no source of the project's own.
SKIPPED_FOLDERS = {".git", "demo"}

# clang-tidy's and clang-format's finding: "file:line:col: warning: text [name]".
DIAGNOSTIC = re.compile(r"^(?P<file>[^:\s][^:]*):(?P<line>\d+):(?P<col>\d+): (?P<kind>warning|error): "
                        r"(?P<text>.*?)(?: \[(?P<name>[^\]]+)\])?$")


class Check:
    """What one check found: findings as (file relative to the root, line, text)."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.findings: list[tuple[str, int, str]] = []
        self.skipped = ""   # why the check did not run, when it could not here
        self.broken = ""    # why the check could not do its work

    def add(self, root: pathlib.Path, file: str, line: int, text: str) -> None:
        path = pathlib.Path(file)
        if path.is_absolute():
            try:
                path = path.resolve().relative_to(root.resolve())
            except ValueError:
                pass
        self.findings.append((path.as_posix(), line, text))

    def failed(self) -> bool:
        return bool(self.findings or self.broken)


def source_files(root: pathlib.Path, suffixes: set[str]) -> list[pathlib.Path]:
    """The files of the tree with these suffixes, outside build folders."""
    found = []
    for folder, subfolders, files in os.walk(root):
        here = pathlib.Path(folder)
        subfolders[:] = sorted(name for name in subfolders
                               if name not in SKIPPED_FOLDERS and not name.startswith("build")
                               and not (here / name / "CMakeCache.txt").exists())
        found += [here / name for name in sorted(files) if pathlib.Path(name).suffix in suffixes]
    return found


def folder_of(file: str) -> str:
    """The folder a finding is counted under: the top-level one, and for the
    tests the area's folder below tests/ (each area has its owner)."""
    parts = pathlib.PurePosixPath(file).parts
    if len(parts) > 2 and parts[0] == "tests":
        return "/".join(parts[:2]) + "/"
    return parts[0] + "/" if len(parts) > 1 else "./"


def run(command: list[str], cwd: pathlib.Path) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True)


def tool(*names: str) -> str:
    """The full path of the first of these programs found (stable across runs,
    so that CMake keeps the build folder's cache)."""
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return ""


def compile_database(root: pathlib.Path, build: pathlib.Path, clang: str, check: Check) -> dict[str, Any]:
    """file -> its compile command, from the main build and the fuzz build."""
    configures = [
        ["cmake", "-S", str(root), "-B", str(build), f"-DCMAKE_CXX_COMPILER={clang}",
         "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF", "-DGRIDMEAN_TESTS=ON",
         "-DGRIDMEAN_BENCH=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
        ["cmake", "-S", str(root / "fuzz"), "-B", str(build / "fuzz"), f"-DCMAKE_CXX_COMPILER={clang}",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
    ]
    if not (root / "fuzz" / "CMakeLists.txt").exists():
        configures.pop()
    commands: dict[str, Any] = {}
    for configure in configures:
        done = run(configure, root)
        if done.returncode != 0:
            check.broken = f"{' '.join(configure)} failed:\n{done.stderr.strip()}"
            return {}
        listing = pathlib.Path(configure[4]) / "compile_commands.json"
        for entry in json.loads(listing.read_text(encoding="utf-8")):
            commands.setdefault(str(pathlib.Path(entry["directory"], entry["file"]).resolve()), entry)
    # One entry per file (text/'s sources are in both builds), in a folder
    # of its own for clang-tidy -p.
    merged = build / "all"
    merged.mkdir(parents=True, exist_ok=True)
    (merged / "compile_commands.json").write_text(json.dumps(list(commands.values()), indent=1), encoding="utf-8")
    return commands


def clang_tidy(root: pathlib.Path, build: pathlib.Path, jobs: int, check: Check) -> None:
    tidy = os.environ.get("CLANG_TIDY") or tool("clang-tidy-14", "clang-tidy")
    clang = os.environ.get("LINT_CXX") or tool("clang++-14", "clang++")
    if not tidy or not clang:
        check.skipped = "clang-tidy or clang++ is missing (apt-get install clang-tidy clang)"
        return
    commands = compile_database(root, build, clang, check)
    if check.broken:
        return
    sources = source_files(root, CPP_SOURCES)
    for source in sources:
        if str(source.resolve()) not in commands:
            check.add(root, str(source), 1, "no build compiles this source, so nothing checks it")
    sources = [source for source in sources if str(source.resolve()) in commands]

    def one(source: pathlib.Path) -> "subprocess.CompletedProcess[str]":
        return run([tidy, "--quiet", f"--config-file={root / '.clang-tidy'}", "-p", str(build / "all"),
                    str(source)], root)

    seen = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, done in zip(sources, pool.map(one, sources)):
            hits = 0
            for line in done.stdout.splitlines():
                match = DIAGNOSTIC.match(line)
                if not match:
                    continue
                hits += 1
                # A header outside the tree (the system's) is not ours to fix.
                if not pathlib.Path(match["file"]).resolve().is_relative_to(root):
                    continue
                key = (str(pathlib.Path(match["file"]).resolve()), match["line"], match["text"], match["name"])
                if key not in seen:
                    seen.add(key)
                    name = (match["name"] or "").replace(",-warnings-as-errors", "")
                    check.add(root, match["file"], int(match["line"]), f"{match['text']} [{name}]")
            # A crash or a compile error gives no finding in our form.
            if done.returncode != 0 and hits == 0:
                check.broken += f"clang-tidy {source} failed without a finding:\n{done.stderr.strip()[-2000:]}\n"


def clang_format(root: pathlib.Path, jobs: int, check: Check) -> None:
    formatter = os.environ.get("CLANG_FORMAT") or tool("clang-format-14", "clang-format")
    if not formatter:
        check.skipped = "clang-format is missing (apt-get install clang-format)"
        return
    files = source_files(root, CPP_FILES)

    def one(file: pathlib.Path) -> "subprocess.CompletedProcess[str]":
        return run([formatter, "--dry-run", "-Werror", f"--style=file:{root / '.clang-format'}", str(file)], root)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for file, done in zip(files, pool.map(one, files)):
            lines = sorted({int(match["line"]) for match in map(DIAGNOSTIC.match, done.stderr.splitlines())
                            if match})
            if lines:
                shown = ", ".join(map(str, lines[:8])) + (", ..." if len(lines) > 8 else "")
                check.add(root, str(file), lines[0],
                          f"differs from .clang-format at {len(lines)} line(s): {shown} (fix: clang-format -i FILE)")
            elif done.returncode != 0:
                check.broken += f"clang-format {file} failed: {done.stderr.strip()}\n"


def python_check(root: pathlib.Path, check: Check, module: str, command: list[str], package: str) -> None:
    python = root / "python"
    if not python.is_dir():
        return
    # Debian's tools are the system interpreter's modules, which another
    # python3 on the path may not see.
    interpreters = [sys.executable, "/usr/bin/python3"]
    usable = [path for path in interpreters
              if os.path.exists(path) and run([path, "-c", f"import {module}"], root).returncode == 0]
    if not usable:
        check.skipped = f"{check.name} is missing (apt-get install {package})"
        return
    done = run([usable[0], "-m", module] + command, python)
    for line in done.stdout.splitlines():
        match = re.match(r"^(?P<file>[^:\s][^:]*):(?P<line>\d+):(?:\d+:)? ?(?P<text>.*)$", line)
        if match and not match["text"].startswith("note:"):
            check.add(root, str(python / match["file"]), int(match["line"]), match["text"].strip())
    if done.returncode != 0 and not check.findings:
        check.broken = f"{check.name} failed without a finding:\n{(done.stdout + done.stderr).strip()}"


def lintr(root: pathlib.Path, check: Check) -> None:
    package = root / "r"
    if not package.is_dir():
        return
    if not tool("Rscript") or run(["Rscript", "-e", "library(lintr); library(pkgload); library(testthat)"],
                                  root).returncode != 0:
        check.skipped = ("lintr, pkgload or testthat is missing "
                         "(apt-get install r-cran-lintr r-cran-pkgload r-cran-testthat)")
        return
    # The package is loaded first (with testthat for its tests), so that a
    # name defined in another of its files is not taken for an undefined one.
    # Each finding on one line, in a form read back below; a failure of lintr
    # itself ends with a status of its own.
    script = ("suppressMessages({library(testthat); pkgload::load_all('.', quiet = TRUE)})\n"
              "lints <- lintr::lint_package('.')\n"
              "for (l in lints) cat(sprintf('%s:%d: %s [%s]\\n', l$filename, l$line_number, "
              "gsub('\\n', ' ', l$message), l$linter))\n"
              "cat('lintr done\\n')\n")
    done = run(["Rscript", "-e", script], package)
    if done.returncode != 0 or "lintr done" not in done.stdout:
        check.broken = f"lintr failed:\n{(done.stdout + done.stderr).strip()[-2000:]}"
        return
    for line in done.stdout.splitlines():
        match = re.match(r"^(?P<file>[^:]+):(?P<line>\d+): (?P<text>.*)$", line)
        if match:
            check.add(root, str(package / match["file"]), int(match["line"]), match["text"])


def report(check: Check) -> str:
    if check.skipped:
        return f"{check.name}: skipped: {check.skipped}"
    out = []
    for file, line, text in sorted(check.findings):
        out.append(f"{file}:{line}: {text}")
    if check.broken:
        out.append(f"{check.name} could not run:\n{check.broken.rstrip()}")
    by_folder = collections.Counter(folder_of(file) for file, _, _ in check.findings)
    out.append(f"{check.name}: {len(check.findings)} finding(s)" + ("" if check.findings else ", clean"))
    for folder, count in sorted(by_folder.items()):
        out.append(f"  {folder:<16} {count}")
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root", nargs="?", default=str(pathlib.Path(__file__).resolve().parent.parent))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--build", help="the build folder for the compile database (default ROOT/build-lint)")
    parser.add_argument("--only", help="a comma-separated list of checks, of " + ", ".join(CHECKS))
    parser.add_argument("--log", help="a CTest-form summary for make test's verdict")
    args = parser.parse_args()
    root = pathlib.Path(args.root).resolve()
    build = pathlib.Path(args.build).resolve() if args.build else root / "build-lint"
    wanted = args.only.split(",") if args.only else CHECKS
    unknown = [name for name in wanted if name not in CHECKS]
    if unknown:
        parser.error(f"unknown check(s) {', '.join(unknown)}: the checks are {', '.join(CHECKS)}")
    jobs = max(1, args.jobs)

    checks = []
    for name in wanted:
        check = Check(name)
        if name == "clang-tidy":
            clang_tidy(root, build, jobs, check)
        elif name == "clang-format":
            clang_format(root, jobs, check)
        elif name == "flake8":
            python_check(root, check, "flake8", ["."], "python3-flake8")
        elif name == "mypy":
            # Its cache goes into the build folder, not into the sources.
            python_check(root, check, "mypy", ["--config-file", "mypy.ini", "--cache-dir", str(build / "mypy-cache")],
                         "python3-mypy")
        else:
            lintr(root, check)
        print(report(check), flush=True)
        checks.append(check)

    failed = [check.name for check in checks if check.failed()]
    skipped = [check.name for check in checks if check.skipped]
    if args.log:
        lines = [f"{index}/{len(checks)} Test #{index}: lint-{check.name} ... "
                 + ("Not Run" if check.skipped else "***Failed" if check.failed() else "Passed")
                 for index, check in enumerate(checks, 1)]
        lines.append(f"{100 * (len(checks) - len(failed)) // max(1, len(checks))}% tests passed, "
                     f"{len(failed)} tests failed out of {len(checks)}")
        lines += [f"\t{index} - lint-{check.name} (Skipped)" for index, check in enumerate(checks, 1) if check.skipped]
        pathlib.Path(args.log).parent.mkdir(parents=True, exist_ok=True)
        pathlib.Path(args.log).write_text("\n".join(lines) + "\n", encoding="utf-8")
    verdict = f"make lint: {len(checks) - len(failed) - len(skipped)} of {len(checks)} checks clean"
    if failed:
        verdict += f"; failed: {', '.join(failed)}"
    if skipped:
        verdict += f"; skipped: {', '.join(skipped)}"
    print(verdict)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
