#!/usr/bin/env python3
"""Checks that every relative link of the Markdown documentation leads somewhere.

    links_test.py SOURCE_DIR

Reads README.md, CHANGELOG.md, r/NEWS.md and docs/*.md. A link to a file must
name a file of the tree; a link with #anchor must name a heading of its file
(the anchor made from the heading as the usual Markdown hosts make it: lower
case, punctuation but - and _ dropped, blanks as -). Links with a scheme
(https:, mailto:) are not followed. Each broken link is listed with its file
and line; exit status 1 when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```")


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, fenced = set(), False
        for line in open(path, encoding="utf-8"):
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced and line.startswith("#"):
                found.add(anchor(line.lstrip("#")))
        cache[path] = found
    return cache[path]


def main():
    source = sys.argv[1]
    pages = ["README.md", "CHANGELOG.md", "r/NEWS.md"]
    pages += sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    broken, count = [], 0
    for page in pages:
        path = os.path.join(source, page)
        fenced = False
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            if FENCE.match(line):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                count += 1
                file_part, _, fragment = target.partition("#")
                goal = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(goal):
                    broken.append(f"{page}:{number}: {target}: no file {os.path.relpath(goal, source)}")
                elif fragment and goal.endswith(".md") and fragment not in anchors(goal):
                    broken.append(f"{page}:{number}: {target}: no heading #{fragment} in {os.path.relpath(goal, source)}")
    for line in broken:
        print("FAIL: " + line)
    if not broken:
        print(f"{count} links in {len(pages)} pages lead to a file and heading")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
