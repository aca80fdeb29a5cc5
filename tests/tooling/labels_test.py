#!/usr/bin/env python3
"""Checks that every test of a build folder carries an area label and a cost.

    labels_test.py CTEST BUILD AREA...

Lists the tests as CTest sees them (ctest --show-only=json-v1, the GoogleTest
cases included) and fails, naming each, on a test without one of the AREA
labels or without exactly one of quick and slow: such a test would be left out
of `ctest -L AREA` and of make check, or run twice. A listing made up here,
with one test of each fault, must be refused first, so that the check cannot
pass by checking nothing.
"""
import json
import subprocess
import sys
from typing import Any

COSTS = {"quick", "slow"}


def faults(listing: dict[str, Any], areas: set[str]) -> list[str]:
    found = []
    for test in listing.get("tests", []):
        labels = set()
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels.update(prop.get("value", []))
        name = test.get("name", "?")
        if not labels & areas:
            found.append(f"{name}: no area label (one of {', '.join(sorted(areas))}); "
                         "give its name a pattern in tests/labels.cmake")
        if len(labels & COSTS) != 1:
            found.append(f"{name}: labels {sorted(labels & COSTS)}, expected exactly one of quick, slow")
    return found


def main() -> int:
    ctest, build, areas = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    planted = {"tests": [
        {"name": "labelled", "properties": [{"name": "LABELS", "value": ["text", "quick"]}]},
        {"name": "no_area", "properties": [{"name": "LABELS", "value": ["quick"]}]},
        {"name": "no_cost", "properties": [{"name": "LABELS", "value": ["text"]}]},
        {"name": "no_labels"},
    ]}
    planted_names = {fault.split(":")[0] for fault in faults(planted, areas | {"text"})}
    if planted_names != {"no_area", "no_cost", "no_labels"}:
        print(f"the check refused {sorted(planted_names)} of the planted listing, "
              "expected no_area, no_cost and no_labels")
        return 1
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
    if shown.returncode != 0:
        print(f"ctest --show-only=json-v1 in {build} failed: {shown.stderr}")
        return 1
    listing = json.loads(shown.stdout)
    found = faults(listing, areas)
    for fault in found:
        print(fault)
    count = len(listing.get("tests", []))
    if count == 0:
        print(f"ctest lists no test in {build}")
        return 1
    print(f"{count} tests, {len(found)} labelling faults")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
