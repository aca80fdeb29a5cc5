#!/usr/bin/env python3
"""Checks that the folders of the program include only what their layer may use.

    check_includes.py ROOT

The layers: text and coord are leaves; gridmean uses text and coord; the
companion explain uses gridmean, text and coord; the generator sample uses
coord and, of the others, only gridmean's fixed configuration and the start of
a process that all three programs share. Every quoted include of
a source file in these folders is checked; exit status 1 lists each include
that runs against these rules.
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
    "sample": ({"sample", "coord"}, {"gridmean/config.hpp", "text/process_start.hpp"}),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    wrong = []
    for folder, (folders, headers) in ALLOWED.items():
        for source in sorted((root / folder).glob("*.[ch]pp")):
            for target in INCLUDE.findall(source.read_text(encoding="utf-8")):
                top = target.split("/", 1)[0] if "/" in target else folder
                if top not in folders and target not in headers:
                    wrong.append(f"{source.relative_to(root)}: includes \"{target}\"")
    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} include(s) against the layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
