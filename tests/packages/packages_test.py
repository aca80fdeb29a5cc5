#!/usr/bin/env python3
"""Builds, checks and installs the R or the Python package, runs its tests
with the built programs, then runs the README's example for it as written.

    packages_test.py r|python|agree SOURCE_DIR GRIDMEAN GRIDMEAN_EXPLAIN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT GRIDMEAN_WATCH

r:      R CMD build, then R CMD check --no-manual of the tarball (no error or
        warning, no note, its testthat tests run with none skipped), then
        R CMD INSTALL into a temporary library.
python: pip install --no-build-isolation of a copy of python/ into a virtual
        environment that sees Debian's pandas, then pytest on its tests
        (none skipped), with /usr/bin/python3.
Both:   the examples of tests/packages/examples.md ("From R" and "Helpers
        in R", or "From Python" and "Helpers in Python"), run in a folder
        with the monthly files they name; what each prints must be the
        output shown below it. The README's "From R" / "From Python" example
        must be the one of examples.md, and is run the same way. For Python, the install commands of
        examples.md and python/README.md run as written with a python3 on
        the PATH that is not Debian's.
agree:  the same cohort through both packages (agree.R, agree.py: pregnancy
        windows weighted by days with missing places among them, and a
        residential history): the same rows, verdicts and values.
Exit status 77 (skipped) when R and testthat, or pandas, pytest and venv,
are not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    return done.returncode, done.stdout + done.stderr


def section(path, heading):
    text = open(path, encoding="utf-8").read()
    start = text.index("\n## " + heading + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def example(path, heading, language):
    """(code, printed output) of the section's example: its ```language block and the plain block after it."""
    fences = re.findall(r"^```(\w*)\n(.*?)^```", section(path, heading), re.M | re.S)
    for k, (lang, code) in enumerate(fences):
        if lang == language and k + 1 < len(fences) and fences[k + 1][0] == "":
            return code, fences[k + 1][1]
    fail(f"no ```{language} block followed by its output in the {heading} section of {path}")


def run_examples(source, work, bin_folder, language, interpreter, env):
    """The examples of examples.md, then the README's when it shows the current one."""
    examples = os.path.join(source, "tests", "packages", "examples.md")
    name = "R" if language == "r" else "Python"
    for heading in ("From " + name, "Helpers in " + name):
        run_example(work, bin_folder, examples, heading, language, interpreter, env)
    readme = os.path.join(source, "README.md")
    if example(readme, "From " + name, language) != example(examples, "From " + name, language):
        fail(f"the README's From {name} example is not the one of tests/packages/examples.md")
    run_example(work, bin_folder, readme, "From " + name, language, interpreter, env)


def install_block(path, heading=None):
    """The ```sh block of the file (of its section heading, where given) that installs the Python package."""
    text = section(path, heading) if heading else open(path, encoding="utf-8").read()
    for code in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S):
        if "pip install" in code:
            return code
    fail(f"no install block in {path}")


def check_install(source, work, block, where):
    """The install commands as written, with a python3 first on the PATH that is not Debian's."""
    folder = os.path.join(work, "install-" + str(abs(hash(where))))
    fake = os.path.join(folder, "fake-bin")
    os.makedirs(fake)
    with open(os.path.join(fake, "python3"), "w") as f:
        f.write("#!/bin/sh\necho 'a python3 that is not Debian'\''s: no pandas, no bdist_wheel' >&2\nexit 1\n")
    os.chmod(os.path.join(fake, "python3"), 0o755)
    shutil.copytree(os.path.join(source, "python"), os.path.join(folder, "python"),
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", ".pytest_cache"))
    home = os.path.join(folder, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, PATH=fake + os.pathsep + os.environ.get("PATH", ""), PIP_NO_INDEX="1")
    status, out = run(["sh", "-e", "-c", block], cwd=folder, env=env)
    if status:
        fail(f"the install commands of {where} fail with a python3 on the PATH that is not Debian's:\n{out}")
    status, out = run([os.path.join(home, ".venvs", "gridmean", "bin", "python"), "-c", "import gridmean, pandas"],
                      cwd=home, env=env)
    if status:
        fail(f"after the install commands of {where}, gridmean cannot be imported:\n{out}")
    print(f"{where}: the install commands work with a python3 on the PATH that is not Debian's")


def programs_folder(work, paths):
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    for name, path in zip(("gridmean", "gridmean-explain", "gridmean-sample", "gridmean-split", "gridmean-watch"),
                          paths):
        os.symlink(os.path.abspath(path), os.path.join(folder, name))
    return folder


def run_example(work, bin_folder, path, heading, language, interpreter, env):
    code, shown = example(path, heading, language)
    folder = tempfile.mkdtemp(prefix="example-", dir=work)
    # The data the README names for trying it.
    status, out = run([os.path.join(bin_folder, "gridmean-sample"), "--out", "monthly", "--columns", "2",
                       "--records", "0", "--seed", "1"], cwd=folder)
    if status:
        fail("gridmean-sample: " + out)
    script = os.path.join(folder, "example." + ("R" if language == "r" else "py"))
    with open(script, "w") as f:
        f.write(code)
    env = dict(env, PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""))
    env.pop("GRIDMEAN", None)  # found on the PATH, as a user's installed programs are
    done = subprocess.run(interpreter + [script], cwd=folder, env=env, capture_output=True, text=True)
    if done.returncode:
        fail(f"the {heading} example of {path} ends with status {done.returncode}:\n{done.stdout}{done.stderr}")
    printed = [line.rstrip() for line in done.stdout.splitlines()]
    expected = [line.rstrip() for line in shown.splitlines()]
    if printed != expected:
        fail(f"the {heading} example of {path} prints\n" + "\n".join(printed) + "\ninstead of\n" + "\n".join(expected))
    print(f"{os.path.basename(path)} {heading}: the example prints the output shown")


def r_package(source, work, bin_folder):
    if not shutil.which("R") or run(["Rscript", "-e", "library(testthat)"])[0]:
        print("R or testthat is not installed: install r-base-dev and r-cran-testthat (and r-cran-data.table)")
        sys.exit(SKIP)
    env = dict(os.environ, GRIDMEAN=bin_folder, _R_CHECK_FUTURE_FILE_TIMESTAMPS_="false",
               _R_CHECK_FORCE_SUGGESTS_="false", R_LIBS_USER=os.path.join(work, "none"))
    if run(["Rscript", "-e", "library(data.table)"])[0]:
        print("note: data.table is not installed (r-cran-data.table): only base R's reads and writes are checked")
    status, out = run(["R", "CMD", "build", "--no-manual", os.path.join(source, "r")], cwd=work, env=env)
    if status:
        fail("R CMD build:\n" + out)
    tarball = next(f for f in os.listdir(work) if f.endswith(".tar.gz"))
    status, out = run(["R", "CMD", "check", "--no-manual", tarball], cwd=work, env=env)
    verdict = re.search(r"^Status: (.*)$", out, re.M)
    if status or not verdict or verdict.group(1) != "OK":
        log = os.path.join(work, "gridmean.Rcheck", "tests", "testthat.Rout.fail")
        detail = open(log).read()[-6000:] if os.path.exists(log) else ""
        fail("R CMD check:\n" + out[-6000:] + detail)
    rout = open(os.path.join(work, "gridmean.Rcheck", "tests", "testthat.Rout")).read()
    tallies = re.findall(r"\[ FAIL (\d+) \| WARN (\d+) \| SKIP (\d+) \| PASS (\d+) \]", rout)
    tally = tallies[-1] if tallies else None
    if not tally or tally[:3] != ("0", "0", "0"):
        fail("testthat did not run every test without a failure, warning or skip:\n" + rout[-8000:])
    print(f"R CMD check: Status: OK; testthat: {tally[3]} expectations passed, none skipped")
    library = os.path.join(work, "library")
    os.makedirs(library)
    status, out = run(["R", "CMD", "INSTALL", "-l", library, tarball], cwd=work, env=env)
    if status:
        fail("R CMD INSTALL:\n" + out)
    run_examples(source, work, bin_folder, "r", ["Rscript"], dict(env, R_LIBS=library))


def python_package(source, work, bin_folder):
    python = "/usr/bin/python3"
    for module, package in (("pandas", "python3-pandas"), ("pytest", "python3-pytest"),
                            ("venv", "python3-venv"), ("pip", "python3-pip")):
        if not os.path.exists(python) or run([python, "-c", "import " + module])[0]:
            print(f"{python} lacks {module}: install {package}")
            sys.exit(SKIP)
    copy = os.path.join(work, "python")
    shutil.copytree(os.path.join(source, "python"), copy,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", ".pytest_cache"))
    venv = os.path.join(work, "venv")
    status, out = run([python, "-m", "venv", "--system-site-packages", venv])
    if status:
        fail("venv:\n" + out)
    vpython = os.path.join(venv, "bin", "python")
    status, out = run([vpython, "-m", "pip", "install", "--no-build-isolation", "--no-index", copy])
    if status:
        fail("pip install:\n" + out)
    env = dict(os.environ, GRIDMEAN=bin_folder, PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONPATH", None)
    # The tests import the installed package: the copy's src/ is not on the path.
    status, out = run([vpython, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs", os.path.join(copy, "tests")],
                      cwd=work, env=env)
    print(out[-3000:])
    if status:
        fail("pytest")
    if re.search(r"\d+ skipped", out):
        fail("pytest skipped tests")
    run_examples(source, work, bin_folder, "python", [vpython], env)
    examples = os.path.join(source, "tests", "packages", "examples.md")
    check_install(source, work, install_block(examples, "Installing the Python package"), "examples.md")
    check_install(source, work, install_block(os.path.join(source, "python", "README.md")), "python/README.md")
    readme = os.path.join(source, "README.md")
    if install_block(readme, "From Python") != install_block(examples, "Installing the Python package"):
        fail("the README's install commands for the Python package are not those of tests/packages/examples.md")
    check_install(source, work, install_block(readme, "From Python"), "README.md")


def agree(source, work, bin_folder):
    python = "/usr/bin/python3"
    if not shutil.which("R") or run([python, "-c", "import pandas"])[0]:
        print("R, or Debian's pandas for /usr/bin/python3, is not installed: install r-base-dev and python3-pandas")
        sys.exit(SKIP)
    library = os.path.join(work, "library")
    os.makedirs(library)
    status, out = run(["R", "CMD", "INSTALL", "-l", library, os.path.join(source, "r")], cwd=work)
    if status:
        fail("R CMD INSTALL:\n" + out)
    data = os.path.join(work, "data")
    status, out = run([os.path.join(bin_folder, "gridmean-sample"), "--out", data, "--columns", "2", "--cells", "0.5",
                       "--missing", "0.02", "--records", "300", "--seed", "3"])
    if status:
        fail("gridmean-sample: " + out)
    cohort = os.path.join(source, "bench", "cohort.py")
    status, out = run([python, cohort, os.path.join(data, "records.csv"), os.path.join(data, "cohort"), "--births",
                       "400", "--seed", "5"])
    if status:
        fail("bench/cohort.py: " + out)
    env = dict(os.environ, GRIDMEAN=bin_folder, R_LIBS=library, PYTHONPATH=os.path.join(source, "python", "src"),
               PYTHONDONTWRITEBYTECODE="1")
    here = os.path.dirname(os.path.abspath(__file__))
    for command in (["Rscript", os.path.join(here, "agree.R")], [python, os.path.join(here, "agree.py")]):
        status, out = run(command + [data, work], env=env)
        if status:
            fail(" ".join(command[:1]) + ":\n" + out)
    # The comparison needs pandas: Debian's python does it.
    status, out = run([python, os.path.join(here, "agree.py"), "compare", work], env=env)
    print(out.strip())
    if status:
        fail("R and Python do not agree")


def main():
    if len(sys.argv) != 8 or sys.argv[1] not in ("r", "python", "agree"):
        print(__doc__)
        sys.exit(2)
    kind, source = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix=f"gridmean-{kind}-package-")
    try:
        bin_folder = programs_folder(work, sys.argv[3:8])
        {"r": r_package, "python": python_package, "agree": agree}[kind](source, work, bin_folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
