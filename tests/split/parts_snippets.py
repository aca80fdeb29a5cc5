#!/usr/bin/env python3
"""Runs the README's snippets that read a parts folder, and checks that they
give the same tables as the README's snippets for one run's outputs.

    parts_snippets.py KIND README PARTS_DIR SINGLE_DIR

KIND is pandas or data.table. SINGLE_DIR holds a single run's summary.csv
and pm25.csv; PARTS_DIR the part-K folders of the split of the same table.
Exit status 77 (skipped) when the interpreter or its package is missing.
"""
import os
import re
import subprocess
import sys

SKIP = 77


def section(text, title):
    start = text.index(title)
    end = text.find("\n### ", start + len(title))
    return text[start:end if end >= 0 else len(text)]


def block(text, lang, needle=""):
    for code in re.findall(r"```" + lang + r"\n(.*?)```", text, re.S):
        if needle in code:
            return code
    raise SystemExit("FAIL: no ```%s block%s" % (lang, " with " + needle if needle else ""))


def main():
    kind, readme, parts, single = sys.argv[1:5]
    text = open(readme, encoding="utf-8").read()
    parts_section = section(text, "### Without a merge: `--parts`")
    if kind == "pandas":
        try:
            import pandas  # noqa: F401
        except ImportError:
            print("SKIPPED: pandas is not installed (python3-pandas)")
            return SKIP
        one = block(section(text, "### Python (pandas)"), "python")
        many = block(parts_section, "python")
        cwd = os.getcwd()
        single_ns, parts_ns = {}, {}
        os.chdir(single)
        exec(one, single_ns)
        exec(one, parts_ns)  # read_series, which the parts snippet uses
        os.chdir(parts)
        exec(many, parts_ns)
        os.chdir(cwd)
        for name in ("summary", "pm25"):
            a = single_ns[name].reset_index(drop=True)
            b = parts_ns[name].reset_index(drop=True)
            if not a.equals(b):
                print("FAIL: pandas: %s from the parts differs from the single run's:\n%s\n%s" % (name, a, b))
                return 1
            if name == "pm25" and len(a) == 0:
                print("FAIL: pandas: no series values read")
                return 1
        print("pandas: the parts read as the single run (%d rows, %d values)" % (
            len(single_ns["summary"]), len(single_ns["pm25"])))
        return 0
    if kind == "data.table":
        if subprocess.run(["Rscript", "-e", "library(data.table)"], capture_output=True).returncode != 0:
            print("SKIPPED: R with data.table is not installed (r-base-core r-cran-data.table)")
            return SKIP
        one = block(section(text, "### R (data.table)"), "r", "library(data.table)")
        many = block(parts_section, "r", "library(data.table)")
        script = """
setwd(%r)
%s
one_summary <- summary; one_pm25 <- pm25
setwd(%r)
%s
ok <- isTRUE(all.equal(as.data.frame(one_summary), as.data.frame(summary), check.attributes = FALSE)) &&
      isTRUE(all.equal(as.data.frame(one_pm25), as.data.frame(pm25), check.attributes = FALSE)) &&
      nrow(pm25) > 0
if (!ok) { print(one_pm25); print(pm25); cat("FAIL: data.table: the parts read differently\\n"); quit(status = 1) }
cat(sprintf("data.table: the parts read as the single run (%%d rows, %%d values)\\n", nrow(summary), nrow(pm25)))
""" % (os.path.abspath(single), one, os.path.abspath(parts), many)
        return subprocess.run(["Rscript", "-e", script]).returncode
    raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    sys.exit(main())
