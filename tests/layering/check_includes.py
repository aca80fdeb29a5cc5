#!/usr/bin/env python3
"""Checks that the folders of the program include only what their layer may use.

    check_includes.py ROOT

The layers: text and coord are leaves; gridmean uses text and coord; the
companion explain uses gridmean, text and coord. The generator sample uses,
of the others, only gridmean's fixed configuration, the start of a process
that all the programs share and the names of the exit statuses; it never uses
coord: it places its points with a Lambert projection of its own, so that a
fault in coord's cannot hide itself in the data made to test it. The split
uses text alone: it runs gridmean as a program and never links its core. Every quoted
include of a source file in these folders is checked; exit status 1 lists
each include that runs against these rules.
"""
import pathlib
import re
import sys

# folder -> the folders it may include from (itself always), and single
# headers of other folders it may include.
ALLOWED = {
    "text": ({"text"}, set()),
    "coord": ({"coord"}, set()),
    "gridmean": ({"gridmean", "text", "coord"}, set()),
    "explain": ({"explain", "gridmean", "text", "coord"}, set()),
    "sample": ({"sample"}, {"gridmean/config.hpp", "gridmean/monthly_name.hpp", "text/process_start.hpp",
                           "text/run_end.hpp"}),
    "split": ({"split", "text"}, {"gridmean/config.hpp", "gridmean/monthly_name.hpp"}),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def wrong_includes(root: pathlib.Path) -> list[str]:
    """Each include against the layering, as "file: includes "target"" lines."""
    wrong = []
    for folder, (folders, headers) in ALLOWED.items():
        for source in sorted((root / folder).glob("*.[ch]pp")):
            for target in INCLUDE.findall(source.read_text(encoding="utf-8")):
                top = target.split("/", 1)[0] if "/" in target else folder
                if top not in folders and target not in headers:
                    wrong.append(f"{source.relative_to(root)}: includes \"{target}\"")
        # A single header let in from another folder brings its own includes
        # along: those must be let in as well.
        for header in sorted(headers):
            path = root / header
            if not path.is_file():
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if target not in headers and target.split("/", 1)[0] not in folders:
                    wrong.append(f"{header}: includes \"{target}\", which {folder} may not use")
    return wrong


def main() -> int:
    wrong = wrong_includes(pathlib.Path(sys.argv[1]))
    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} include(s) against the layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
