#!/usr/bin/env python3
"""The report of gridmean-explain (--report FILE.html), checked from outside.

    report_test.py EXPLAIN SAMPLE             the page's content, parsed as HTML
    report_test.py EXPLAIN SAMPLE --browser   the page loaded in headless chromium
                                              (exit 77, skipped, when it is absent)

Every count on the page is held against the verdict table that the same run
writes on standard output.
"""
import csv
import html.parser
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from map_test import png_pixels  # noqa: E402

EXPLAIN = SAMPLE = CHROMIUM = None
POINT_HEADER = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out"
# Added to the sample's records: a month that is a name, a year out of range,
# a line one field short, a longitude written positive.
EXTRA = ["9001,37.7,-122.4,2000,Nov,2001,1", "9002,37.7,-122.4,1800,1,2001,1", "9003,37.7,-122.4,2000,1,2001",
         "9004,37.77,122.42,2000,1,2000,12"]


class Page(html.parser.HTMLParser):
    """What the checks read from a page: the outcome counts, the first lines
    per outcome, the elements and attributes used."""

    def __init__(self, text):
        super().__init__()
        self.counts, self.lines, self.tags, self.attributes = {}, {}, set(), set()
        self.records = self.last = None
        self.circles = self.squares = 0
        self.table = self.row = self.cell = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        self.attributes.update(attrs)
        if tag == "span" and a.get("id") == "records":
            self.records = int(a["data-count"])
        if tag == "tr" and "data-outcome" in a:
            self.row = a["data-outcome"]
        if tag == "td" and "count" in a.get("class", "").split() and self.row:
            self.counts[self.row] = int(a["data-count"])
        if tag == "table" and "lines" in a.get("class", ""):
            self.table = self.lines.setdefault(a["data-outcome"], [])
        if tag == "tr" and self.table is not None:
            self.cell = []
        if tag == "td" and self.cell is not None:
            self.cell.append("")
        if tag == "rect" and "data-records" in a:
            self.squares += 1
        if tag == "title" and self.last == "circle":
            self.circles += 1
        self.last = tag

    def handle_endtag(self, tag):
        if tag == "tr":
            if self.table is not None and self.cell:
                self.table.append(self.cell)
            self.row = self.cell = None
        if tag == "table":
            self.table = None

    def handle_data(self, data):
        if self.cell is not None and self.cell:
            self.cell[-1] += data


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        subprocess.run([SAMPLE, "--out", cls.dir, "--columns", "2", "--cells", "0.5", "--records", "300", "--seed", "3"],
                       check=True, capture_output=True)
        with open(os.path.join(cls.dir, "records.csv")) as f:
            cls.table = f.read() + "\n".join(EXTRA) + "\n"
        cls.path = os.path.join(cls.dir, "report.html")
        run = subprocess.run([EXPLAIN, "--report", cls.path], cwd=cls.dir, input=cls.table.encode(), capture_output=True)
        cls.status, cls.stderr = run.returncode, run.stderr.decode()
        cls.rows = list(csv.DictReader(io.StringIO(run.stdout.decode(), newline="")))
        with open(cls.path, encoding="utf-8") as f:
            cls.text = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def expected_counts(self):
        counts = {}
        for row in self.rows:
            counts[row["outcome"]] = counts.get(row["outcome"], 0) + 1
        return counts

    def check_page(self, text):
        """The checks that hold for the file and for the browser's DOM alike."""
        page = Page(text)
        self.assertEqual(page.records, len(self.rows))
        counts = self.expected_counts()
        self.assertEqual({k: v for k, v in page.counts.items() if v}, counts)
        self.assertEqual(len(page.counts), 10)
        # The first lines of each outcome but located, with the table's detail.
        for outcome in counts:
            if outcome == "located":
                self.assertNotIn(outcome, page.lines)
                continue
            want = [row for row in self.rows if row["outcome"] == outcome][:20]
            got = page.lines[outcome]
            self.assertEqual([int(r[0]) for r in got], [int(row["line"]) for row in want])
            self.assertEqual([r[1] for r in got], [row["idnumber"] for row in want])
            for r, row in zip(got, want):
                if row["detail"]:
                    self.assertEqual(r[2], row["detail"])
        # The map inline, under the small-cell rule: squares, no mark naming a record.
        self.assertEqual(page.circles, 0)
        self.assertGreater(page.squares, 5)
        return page

    def test_page(self):
        self.assertEqual(self.status, 1, self.stderr)
        page = self.check_page(self.text)
        self.assertEqual(page.lines["unreadable_field"][0][2], "month.in: 'Nov' is not a whole number")
        self.assertEqual(page.lines["corrupt_line"][0][2], "6 fields, the header has 7")
        # Self-contained: nothing loaded from elsewhere, no script.
        self.assertFalse({"script", "link", "img", "iframe", "object", "embed"} & page.tags)
        self.assertFalse({"href", "src", "xlink:href"} & {name for name, _ in page.attributes})
        self.assertIsNone(re.search(r"[a-z]+://|url\(|@import", self.text))
        for section in ("overview", "map", "by-domain", "by-year", "means", "months", "lines"):
            self.assertIn(f'id="{section}"', self.text)
        # The histograms' bars add up to the located records and to those whose months are known.
        means = re.search(r'<svg id="means-histogram".*?</svg>', self.text, re.S).group(0)
        self.assertEqual(sum(map(int, re.findall(r'data-count="(\d+)"', means))), self.expected_counts()["located"])
        months = re.search(r'<svg id="months-histogram".*?</svg>', self.text, re.S).group(0)
        self.assertEqual(sum(map(int, re.findall(r'data-count="(\d+)"', months))),
                         sum(1 for row in self.rows if row["months"] != ""))

    def test_header_failure(self):
        path = os.path.join(self.dir, "header.html")
        run = subprocess.run([EXPLAIN, "--report", path], cwd=self.dir, capture_output=True,
                             input=b"idnumber;latitude;longitude;year.in;month.in;year.out;month.out\n")
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        diagnosis = re.search(r'<pre id="diagnosis">(.*?)</pre>', text, re.S).group(1)
        self.assertEqual(diagnosis, run.stderr.decode())
        self.assertIn("semicolon-separated? gridmean reads commas only", diagnosis)

    def test_report_and_map_on_one_file_refused(self):
        path = os.path.join(self.dir, "both")
        run = subprocess.run([EXPLAIN, "--report", path, "--map", path], cwd=self.dir, input=self.table.encode(),
                             capture_output=True)
        self.assertEqual((run.returncode, run.stdout), (2, b""))
        self.assertIn(b"cannot write the report to " + path.encode() + b": it is the map's file", run.stderr)
        self.assertFalse(os.path.exists(path))


class Browser(Report):
    """The page as a browser shows it."""

    def chromium(self, *args):
        with tempfile.TemporaryDirectory() as profile:
            return subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", f"--user-data-dir={profile}", *args, "file://" + self.path],
                                  capture_output=True, timeout=120, cwd=self.dir)

    def test_page(self):
        dom = self.chromium("--dump-dom")
        self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
        self.check_page(dom.stdout.decode())

    def test_screenshot(self):
        shot = os.path.join(self.dir, "shot.png")
        run = self.chromium("--window-size=800,1000", f"--screenshot={shot}")
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        with open(shot, "rb") as f:
            width, height, rows = png_pixels(f.read())
        self.assertEqual((width, height), (800, 1000))
        pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), 4)]
        white = sum(1 for p in pixels if p == b"\xff\xff\xff")
        self.assertLess(white, 0.97 * len(pixels))
        self.assertGreater(len(set(pixels)), 50)
        # The outcome swatches and the map's marks: located green, outside_domains red.
        self.assertGreater(sum(1 for r, g, b in pixels if g > r + 60 and g > b + 40), 20)
        self.assertGreater(sum(1 for r, g, b in pixels if r > 180 and g < 80 and b < 80), 20)

    test_header_failure = test_report_and_map_on_one_file_refused = None


if __name__ == "__main__":
    args = sys.argv[1:]
    browser = "--browser" in args
    args = [a for a in args if a != "--browser"]
    EXPLAIN, SAMPLE = os.path.abspath(args[0]), os.path.abspath(args[1])
    if browser:
        CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
        if CHROMIUM is None:
            print("chromium is not installed (apt-get install chromium): the report is not loaded in a browser")
            sys.exit(77)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Browser)
    else:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Report)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
