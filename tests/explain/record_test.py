#!/usr/bin/env python3
"""The run record of gridmean-explain (--record FILE.json) and its check
(--check FILE.json), held against digests taken here with hashlib.

    record_test.py EXPLAIN SAMPLE
"""
import collections
import csv
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

EXPLAIN = SAMPLE = None


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Record(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="record_test.")
        # Odd bytes in the folder's name: the record's folder, command and
        # the report must still be well-formed.
        cls.odd = "q\"b\\n\nt\tc\x01\x7f é \U0001F600"
        cls.dir = os.path.join(os.fsencode(cls.tmp), os.fsencode(cls.odd) + b"\xff\xc0\xed\xa0\x80")
        os.mkdir(cls.dir)
        subprocess.run([SAMPLE, "--out", cls.dir, "--columns", "1", "--cells", "0.2", "--records", "200", "--seed", "5"],
                       check=True, capture_output=True)
        with open(os.path.join(cls.dir, b"records.csv"), "rb") as f:
            # Lines the programs skip or stop at, and a last line without its end.
            cls.table = f.read() + b"9001,37.7,-122.4,1800,1,2001,1\r\n9002,37.7,-122.4,2000,1\n9003,0,0,2000,1,2000,2"
        cls.monthly = sorted(n for n in os.listdir(cls.dir) if n.startswith(b"PM_"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def explain(self, args, table=None, cwd=None):
        return subprocess.run([EXPLAIN] + args, cwd=cwd or self.dir, input=self.table if table is None else table,
                              capture_output=True)

    def record(self, name, *extra):
        path = os.path.join(self.tmp, name)
        run = self.explain(["--record", path, "--record-option", "missing=na", "--record-option",
                            "note=\"a\"\\\n" + self.odd] + list(extra))
        self.assertIn(run.returncode, (0, 1), run.stderr)
        with open(path, "rb") as f:
            return path, run, json.loads(f.read().decode("utf-8"))  # strict UTF-8: no byte is let through

    def test_record_holds_the_inputs(self):
        path, run, rec = self.record("r.json")
        self.assertEqual(rec["record"], "gridmean-explain run record")
        self.assertEqual(rec["format"], 1)
        self.assertEqual(rec["folder"], os.path.realpath(self.dir).decode("utf-8", "replace"))
        self.assertEqual(rec["command"], [EXPLAIN, "--record", path, "--record-option", "missing=na",
                                          "--record-option", "note=\"a\"\\\n" + self.odd])
        self.assertEqual(rec["options"], {"missing": "na", "note": "\"a\"\\\n" + self.odd})
        # The table came through a pipe: its digest is that of every byte written.
        self.assertEqual(rec["table"], {"source": "standard input", "rows": self.table.count(b"\n"),
                                        "bytes": len(self.table), "sha256": sha256(self.table)})
        files = {f["name"].encode(): (f["size"], f["sha256"]) for f in rec["monthly_files"]}
        self.assertEqual(sorted(files), self.monthly)
        self.assertEqual(len(files), 108)
        for name in self.monthly:
            with open(os.path.join(self.dir, name), "rb") as f:
                data = f.read()
            self.assertEqual(files[name], (len(data), sha256(data)), name)
        outcomes = collections.Counter(row["outcome"] for row in csv.DictReader(io.StringIO(run.stdout.decode())))
        self.assertEqual({k: v for k, v in rec["verdicts"].items() if v}, dict(outcomes))
        self.assertEqual(sum(rec["verdicts"].values()), rec["table"]["rows"])

    def test_check_names_what_changed(self):
        path, _, _ = self.record("c.json")
        same = self.explain(["--check", path])
        self.assertEqual(same.returncode, 0, same.stderr)
        self.assertTrue(same.stdout.startswith(b"unchanged: the 108 monthly files and the record table"), same.stdout)
        changed, gone = os.path.join(self.dir, self.monthly[3]), os.path.join(self.dir, self.monthly[7])
        saved = os.path.join(self.tmp, "saved")
        shutil.copy(changed, saved)
        os.rename(gone, gone + b".away")
        try:
            with open(changed, "r+b") as f:  # one digit changed, the size kept
                data = f.read()
                f.seek(len(data) - 2)
                f.write(b"9" if data[-2:-1] != b"9" else b"8")
            run = self.explain(["--check", path], table=self.table[:-1])
        finally:
            shutil.copy(saved, changed)
            os.rename(gone + b".away", gone)
        self.assertEqual(run.returncode, 1, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 4, run.stdout)
        # The monthly files in the loader's order, then the table.
        self.assertEqual(sorted(line.split(b": ")[:2] for line in lines[:2]),
                         sorted([[b"changed", self.monthly[3]], [b"missing", self.monthly[7]]]), lines)
        self.assertIn(b"No such file", [line for line in lines if line.startswith(b"missing")][0])
        self.assertTrue(lines[2].startswith(b"changed: the record table on standard input"), lines)
        self.assertTrue(lines[3].startswith(b"differ: 3 of the 109 inputs"), lines)
        # Put back, the inputs are those of the record again.
        self.assertEqual(self.explain(["--check", path]).returncode, 0)

    def test_report_shows_how_it_was_made(self):
        page = os.path.join(self.tmp, "p.html")
        _, _, rec = self.record("p.json", "--report", page)
        with open(page, "rb") as f:
            html = f.read().decode("utf-8")
        self.assertIn("<h2>How this was made</h2>", html)
        self.assertIn('<code id="table-sha256">' + rec["table"]["sha256"] + "</code>", html)
        for f in rec["monthly_files"]:
            self.assertIn("<code>" + f["sha256"] + "</code>", html)

    def test_refusals(self):
        bad = os.path.join(self.tmp, "bad.json")
        good, _, rec = self.record("g.json")
        deep = "[" * 200000 + "]" * 200000
        no_files = dict(rec, monthly_files=rec["monthly_files"][:-1] + [{"name": "../../etc/passwd", "size": 1,
                                                                         "sha256": "0" * 64}])
        cases = [("not JSON", "{\"record\": "), ("not a run record", "{\"record\": 1}"),
                 ("not a run record", deep), ("another form", json.dumps(dict(rec, format=2))),
                 ("lacks a name, a size or a SHA-256",
                  json.dumps(dict(rec, monthly_files=[{"name": "x", "size": -1, "sha256": "0" * 64}]))),
                 ("not one of the 108 monthly files", json.dumps(no_files))]
        for why, text in cases:
            with open(bad, "w") as f:
                f.write(text)
            run = self.explain(["--check", bad])
            self.assertEqual(run.returncode, 2, why)
            self.assertIn(why.encode(), run.stderr, why)
            self.assertEqual(run.stdout, b"", why)
        for args, why in [(["--check", good, "--record", bad], b"cannot be combined"),
                          (["--record-option", "a=b"], b"needs '--record' or '--report'"),
                          (["--record", bad, "--record-option", "=b"], b"needs NAME=VALUE"),
                          (["--record", bad, "--record-option", "a=1", "--record-option", "a=2"], b"given twice"),
                          (["--record", bad, "--report", bad], b"it is the report's file"),
                          (["--record", os.path.join(self.dir, self.monthly[0])], b"monthly")]:
            run = self.explain(args)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn(why, run.stderr, args)
        with open(bad) as f:
            self.assertEqual(f.read(), cases[-1][1])  # never cut by a refused run


def main(args):
    global EXPLAIN, SAMPLE
    EXPLAIN, SAMPLE = os.path.abspath(args[0]), os.path.abspath(args[1])
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main(sys.argv[1:])
