"""The run record in .attrs["gridmean_record"] and write_record()."""
import collections
import hashlib
import json
import os
import subprocess

import pandas as pd
import pytest

import gridmean
from gridmean import _record

# The same escapes as the R package's (its test holds the same text).
ODD = "q\"b\\\n\t\x01\x7f \u00e9"
ODD_JSON = '"q\\"b\\\\\\n\\t\\u0001\x7f \u00e9"'


def test_result_holds_the_record(programs, data, tmp_path):
    result = gridmean.run(data / "records.csv", data, program=programs)
    record = result.attrs["gridmean_record"]
    for frame in (result.summary, result.verdicts):
        assert frame.attrs["gridmean_record"] is record
    d = record.as_dict()
    assert d["options"] == {"package": f"gridmean (Python) {gridmean.__version__}",
                            "monthly_dir": os.path.realpath(data), "series": "false", "explain": "true",
                            "jobs": "1", "weights": "months", "na": "pass", "missing": "zero",
                            "min_coverage": "0"}
    for f in d["monthly_files"]:
        body = (data / f["name"]).read_bytes()
        assert (f["size"], f["sha256"]) == (len(body), hashlib.sha256(body).hexdigest())
    outcomes = collections.Counter(result.verdicts.loc[result.verdicts["line"].notna(), "outcome"])
    assert {k: v for k, v in d["verdicts"].items() if v} == dict(outcomes)

    path = tmp_path / "run.json"
    gridmean.write_record(result, path)
    assert json.loads(path.read_text(encoding="utf-8")) == d
    # The monthly files are those of the record; the table given here is the
    # user's, not the CSV the package wrote.
    with open(data / "records.csv", "rb") as table:
        check = subprocess.run([os.path.join(programs, "gridmean-explain"), "--check", str(path)], cwd=data,
                               stdin=table, capture_output=True)
    lines = check.stdout.decode().splitlines()
    assert check.returncode == 1 and len(lines) == 2, check.stdout
    assert lines[0].startswith("changed: the record table on standard input")


def test_options_of_the_call(programs, data):
    frame = pd.DataFrame({"idnumber": [1], "latitude": [37.7], "longitude": [-122.4], "start": ["2000-01-15"],
                          "end": ["2000-03-01"]})
    days = gridmean.run(frame, data, program=programs, weights="days")
    assert days.attrs["gridmean_record"].as_dict()["options"]["weights"] == "days"
    verdicts = gridmean.explain(data / "records.csv", data, program=programs, na="refuse")
    assert verdicts.attrs["gridmean_record"].options["na"] == "refuse"
    plain = gridmean.run(data / "records.csv", data, program=programs, explain=False)
    assert "gridmean_record" not in plain.attrs
    with pytest.raises(ValueError, match="no run record"):
        gridmean.write_record(plain, "never.json")


def test_odd_option_text():
    assert _record._string(ODD) == ODD_JSON
    record = _record.RunRecord('{\n  "options": {},\n  "x": 1\n}\n', {"a\n": ODD})
    assert json.loads(record.json())["options"] == {"a\n": ODD}
