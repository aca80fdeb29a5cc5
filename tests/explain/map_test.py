#!/usr/bin/env python3
"""The map of gridmean-explain (--map FILE.svg), checked from outside.

    map_test.py EXPLAIN SAMPLE            the map's content, options, refusals
    map_test.py EXPLAIN SAMPLE --render   renders the map with rsvg-convert
                                          (exit 77, skipped, when it is absent)
    map_test.py EXPLAIN SAMPLE --browser  lays the map out in headless chromium
                                          and measures its text (exit 77 without it)

The SVG is parsed as XML; its marks (the small-cell rule off) are counted
per outcome against the verdict table that the same run writes on standard
output, and placed against the cells and positions of that table; with the
rule on, every drawn element is held to the least count.
"""
import csv
import html
import io
import json
import math
import os
import re
import shutil
import struct
import resource
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

EXPLAIN = SAMPLE = CHROMIUM = None
NS = {"s": "http://www.w3.org/2000/svg"}
POINT_HEADER = "idnumber,latitude,longitude,year.in,month.in,year.out,month.out"
GRID_HEADER = "idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out"
DOMAINS = {"SFBA": (-189, 25, 100, 108), "SAC": (-113, 145, 80, 64), "LA": (167, -371, 136, 88)}
# The frame: the domains' extent with a 25-km margin.
FRAME = (-189 - 25, 303 + 25, -371 - 25, 209 + 25)


def run_explain(folder, table, *args):
    return subprocess.run([EXPLAIN, *args], cwd=folder, input=table.encode(), capture_output=True)


TABLE_HEADER = ("line,idnumber,outcome,domain,ix,iy,x_km,y_km,months,detail,"
                "months_asked,months_in_period,months_without_data\r\n")


def verdicts(stdout):
    text = stdout.decode()
    assert text.startswith(TABLE_HEADER) and text.endswith("\r\n")
    return list(csv.DictReader(io.StringIO(text, newline="")))


def finite_point(row):
    try:
        x, y = float(row["x_km"]), float(row["y_km"])
    except ValueError:
        return None
    return (x, y) if math.isfinite(x) and math.isfinite(y) else None


def marks(svg):
    """{outcome: [(cx, cy, on_edge, records, input lines named), ...]} in the order drawn."""
    root = ET.fromstring(svg)
    found = {}
    for group in root.iterfind(".//s:svg[@id='panel-overview']/s:g[@id='marks']/s:g", NS):
        found[group.get("id")] = [(float(c.get("cx")), float(c.get("cy")), False,
                                   int(c.get("data-records", "1")),
                                   [int(n) for n in re.findall(r"line (\d+)", c.find("s:title", NS).text)])
                                  for c in group.iterfind("s:circle", NS)]
    return root, found


def records_per_outcome(drawn):
    return {k: sum(m[3] for m in v) for k, v in drawn.items()}


def in_frame(p):
    x0, x1, y0, y1 = FRAME
    return x0 <= p[0] <= x1 and y0 <= p[1] <= y1


class Folder(unittest.TestCase):
    """Monthly files (half the cells, two value columns) and record tables, shared by the cases."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        subprocess.run([SAMPLE, "--out", cls.dir, "--columns", "2", "--cells", "0.5", "--records", "300",
                        "--grid-records", "60", "--seed", "11"], check=True, capture_output=True)
        with open(os.path.join(cls.dir, "records.csv")) as f:
            cls.points = f.read()
        with open(os.path.join(cls.dir, "records_grid.csv")) as f:
            cls.grid = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def map_of(self, table, *args, status=0):
        path = os.path.join(self.dir, "map.svg")
        if os.path.exists(path):
            os.remove(path)
        r = run_explain(self.dir, table, "--map", path, *args)
        self.assertEqual(r.returncode, status, r.stderr)
        with open(path, "rb") as f:
            return r, f.read()


class Marks(Folder):
    """The small-cell rule off (--min-count 1): a mark per record."""
    # Added to the sample's points: a longitude written positive (far
    # north-east of the frame), latitude and longitude swapped (beyond the
    # pole: the projection gives no number), a latitude that is no number,
    # a point just beyond the frame's west side, and a window outside the period.
    EXTRA = ["9001,37.77,122.42,2000,1,2000,12", "9002,-122.42,37.77,2000,1,2000,12",
             "9003,nan,-120,2000,1,2000,1", "9004,37.0,-123.4,2000,1,2000,1",
             "9005,1e38,-1e38,2000,1,2000,1", "9006,34.05,-118.24,1990,1,1990,12"]

    def map_of(self, table, *args, status=0):
        return super().map_of(table, "--min-count", "1", *args, status=status)

    def test_marks_per_outcome_and_place(self):
        table = self.points + "\n".join(self.EXTRA) + "\n"
        r, svg = self.map_of(table)
        rows = verdicts(r.stdout)
        root, drawn = marks(svg)

        expected, beyond = {}, 0
        for row in rows:
            p = finite_point(row)
            if p is not None and in_frame(p):
                expected.setdefault(row["outcome"], []).append((row, p))
            elif p is not None:
                beyond += 1
        self.assertEqual(records_per_outcome(drawn), {k: len(v) for k, v in expected.items()})
        self.assertGreater(len(drawn["located"]), 50)

        by_line = {int(row["line"]): row for row in rows}
        for outcome, found in drawn.items():
            for cx, cy, _, n, lines in found:
                # The hover text names the mark's records, of its outcome.
                self.assertEqual(len(lines), min(n, 10))
                for line in lines:
                    row = by_line[line]
                    self.assertEqual(row["outcome"], outcome)
                    x, y = finite_point(row)
                    self.assertAlmostEqual(-cy, y, delta=1e-3)
                    # At its point, or beside another outcome's mark there.
                    self.assertTrue(-1e-3 < cx - x < 15, (row, cx))
                    if row["domain"] and abs(cx - x) < 1e-3:
                        # The mark lies in its cell's square.
                        dx0, dy0, _, _ = DOMAINS[row["domain"]]
                        ix, iy = int(row["ix"]), int(row["iy"])
                        self.assertTrue(dx0 + ix - 1 <= cx <= dx0 + ix and dy0 + iy - 1 <= -cy <= dy0 + iy, row)
        # Each domain's panel shows the marks in its frame, the same ones.
        for name in DOMAINS:
            panel = root.find(f".//s:svg[@id='panel-{name}']", NS)
            x0, y0, w, h = map(float, panel.get("viewBox").split())
            inside = sum(1 for v in expected.values() for row, (x, y) in v
                         if x0 <= x <= x0 + w and -y0 - h <= y <= -y0)
            shown = sum(int(c.get("data-records", "1")) for c in panel.iterfind(f"s:g[@id='marks-{name}']//s:circle", NS))
            self.assertEqual(shown, inside, name)
            self.assertGreater(shown, 10)

        n = len(rows)
        extra = rows[-len(self.EXTRA):]
        # The positive longitude lands thousands of km away, the huge
        # numbers farther still, the point west of the frame just beyond it:
        # none is drawn, the legend counts them.
        self.assertEqual([row["outcome"] for row in extra[:5]], ["outside_domains"] * 5)
        self.assertGreater(float(extra[0]["y_km"]), 10000)
        self.assertGreaterEqual(beyond, 3)
        self.assertEqual(root.find(".//s:text[@id='beyond-frame']", NS).text,
                         f"{beyond} records lie beyond the overview's frame:")
        # The swapped pair has no place; the legend names the likely cause.
        self.assertEqual((extra[1]["x_km"], extra[2]["x_km"]), ("nan", "nan"))
        legend = root.find(".//s:text[@id='beyond-poles']", NS)
        self.assertIsNotNone(legend)
        self.assertTrue(legend.text.startswith("1 of them with a latitude beyond 90"), legend.text)

        # Legend counts and title.
        total = {}
        for row in rows:
            total[row["outcome"]] = total.get(row["outcome"], 0) + 1
        for outcome, count in total.items():
            text = root.find(f".//s:text[@id='count-{outcome}']", NS).text
            placed = len(expected.get(outcome, []))
            self.assertTrue(text.startswith(f"{outcome}: {placed}"), text)
            if placed != count:
                self.assertIn(f" of {count}", text)
        title = "".join(root.find(".//s:g[@id='title']/s:text", NS).itertext())
        without_row = n - total["located"]
        self.assertEqual(title, f"{n} records: {total['located']} located, {without_row} without a row")
        # The overview's panel is the frame; California's outline is in every panel.
        overview = root.find(".//s:svg[@id='panel-overview']", NS)
        self.assertEqual([float(v) for v in overview.get("viewBox").split()],
                         [FRAME[0], -FRAME[3], FRAME[1] - FRAME[0], FRAME[3] - FRAME[2]])
        self.assertGreater(overview.find("s:path[@id='california']", NS).get("d").count("L"), 300)
        self.assertEqual(len(root.findall(".//s:svg[@class='panel']", NS)), 5)
        # A labelled graticule, a scale bar per panel, a north arrow.
        labels = [t.text for t in root.iterfind(".//s:g[@class='graticule-labels']/s:text", NS)]
        self.assertIn("122\u00b0W", labels)
        self.assertIn("38\u00b0N", labels)
        self.assertEqual(len(root.findall(".//s:g[@id='scale-bar']", NS)), 1)
        self.assertEqual(root.find(".//s:g[@id='scale-bar']/s:text[3]", NS).text, "100 km")
        self.assertIsNotNone(root.find(".//s:g[@id='north-arrow']", NS))

        # Self-contained: no scripts, no references out of the file.
        self.assertNotIn(b"<script", svg)
        self.assertNotIn(b"href", svg)
        self.assertNotIn(b"url(", svg)
        # Cells shaded, with the scale and the first value column's name.
        self.assertGreater(len(root.findall(".//s:g[@id='cells']/s:path", NS)), 10)
        self.assertEqual(len(root.findall(".//s:g[@id='scale']/s:rect", NS)), 24)
        self.assertIn("Cells: mean of pm25", "".join(root.find(".//s:g[@id='legend']", NS).itertext()))

    def test_grid_records_at_their_cells_centre(self):
        # A cell far outside LA's ranges and one just outside SFBA's: both
        # outside_cells, drawn where the cell would lie (the far one is
        # beyond the frame: counted, not drawn).
        table = self.grid + "8001,5000,3,LA,2000,1,2000,12\n8002,0,5,SFBA,2000,1,2000,12\n"
        r, svg = self.map_of(table)
        rows = verdicts(r.stdout)
        root, drawn = marks(svg)
        with_cell = {}
        for row in rows[:-2]:
            if row["domain"]:
                with_cell.setdefault(row["outcome"], []).append(row)
        by_line = {int(row["line"]): row for row in rows}
        for outcome, cells in with_cell.items():
            self.assertEqual(records_per_outcome(drawn)[outcome], len(cells) + (outcome == "outside_cells"))
            for cx, cy, _, n, lines in drawn[outcome]:
                row = by_line[lines[0]]
                dx0, dy0, _, _ = DOMAINS[row["domain"]]
                self.assertTrue(-1e-9 < cx - (dx0 + int(row["ix"]) - 0.5) < 15, (row, cx))
                self.assertAlmostEqual(-cy, dy0 + int(row["iy"]) - 0.5, delta=1e-9)
        outside = {m[4][0]: m for m in drawn["outside_cells"]}
        self.assertNotIn(len(rows), outside)
        self.assertEqual(outside[len(rows) + 1][:4], (-189.5, -29.5, False, 1))
        self.assertTrue(root.find(".//s:text[@id='beyond-frame']", NS).text.startswith("1 records lie beyond"))

    def test_records_at_one_point(self):
        # Three located records and one outside the period at one point, and
        # a located record elsewhere: points of located sample records.
        lines = self.points.splitlines()
        rows = verdicts(run_explain(self.dir, self.points).stdout)
        here, there = [",".join(lines[int(row["line"]) - 1].split(",")[1:3]) for row in rows if row["outcome"] == "located"][:2]
        cell = next(f"{row['domain']} cell {row['ix']},{row['iy']}" for row in rows if row["outcome"] == "located")
        table = POINT_HEADER + "\n" + "".join(f"{i},{here},2000,1,2000,12\n" for i in (1, 2, 3))
        table += f"4,{here},1990,1,1990,12\n5,{there},2000,1,2000,12\n"
        r, svg = self.map_of(table)
        self.assertEqual([row["outcome"] for row in verdicts(r.stdout)], ["located"] * 3 + ["window_outside_period", "located"])
        root, drawn = marks(svg)
        located = sorted(drawn["located"], key=lambda m: -m[3])
        (cx, cy, _, n, lines), single = located[0], located[1]
        self.assertEqual((n, lines, single[3], single[4]), (3, [2, 3, 4], 1, [6]))
        title = root.find(".//s:g[@id='located']/s:circle[@data-records='3']/s:title", NS).text
        self.assertEqual(title, f"3 records here: line 2, idnumber 1: located, {cell}; "
                                f"line 3, idnumber 2: located, {cell}; line 4, idnumber 3: located, {cell}")
        # The other outcome's mark beside it, at the same height; the count beside the mark.
        (ox, oy, _, on, olines), = drawn["window_outside_period"]
        self.assertEqual((oy, on, olines), (cy, 1, [5]))
        self.assertGreater(ox, cx)
        counts = [t.text for t in root.iterfind(".//s:svg[@id='panel-overview']/s:g[@id='mark-counts']/s:text", NS)]
        self.assertEqual(counts, ["3"])

    def test_column_option(self):
        _, svg = self.map_of(self.points, "--column", "no2")
        root = ET.fromstring(svg)
        self.assertIn("Cells: mean of no2", "".join(root.find(".//s:g[@id='legend']", NS).itertext()))
        _, first = self.map_of(self.points)
        self.assertNotEqual(svg, first)

    def test_verdicts_unchanged_by_the_map(self):
        for table in (self.points, self.grid, self.points + "\n"):
            plain = run_explain(self.dir, table)
            for args in ((), ("--min-count", "1")):
                r, _ = Folder.map_of(self, table, *args, status=plain.returncode)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (plain.returncode, plain.stdout, plain.stderr))


class Disclosure(Folder):
    """The small-cell rule on by default: no drawn element stands for fewer than K records."""

    def test_no_drawn_element_stands_for_fewer_than_k(self):
        sub = os.path.join(self.dir, "many")
        subprocess.run([SAMPLE, "--out", sub, "--no-grids", "--records", "20000", "--seed", "5"], check=True,
                       capture_output=True)
        with open(os.path.join(sub, "records.csv")) as f:
            table = f.read()
        # Isolated records: one alone in the Mojave, three together in the
        # sea, four outside the period at one point in SFBA, and two lines
        # that would stop gridmean.
        table += ("7001,35.2,-117.1,2000,1,2000,12\n" + "".join(f"700{i},34.0,-121.9,2000,1,2000,12\n" for i in (2, 3, 4))
                  + "7005,34.05\n7006,34.06,-118.25\n"
                  + "".join(f"701{i},37.77,-122.42,1990,1,1990,12\n" for i in range(4)))
        for least in (11, 50):
            args = () if least == 11 else ("--min-count", str(least))
            r, svg = self.map_of(table, *args, status=1)  # the corrupt lines would stop gridmean
            rows = verdicts(r.stdout)
            root = ET.fromstring(svg)
            placed = {}
            for row in rows:
                p = finite_point(row)
                if p is not None and in_frame(p):
                    placed[row["outcome"]] = placed.get(row["outcome"], 0) + 1
            # No mark, and no hover text naming a record.
            self.assertIsNone(root.find(".//s:circle[@data-records]", NS))
            self.assertIsNone(root.find(".//s:g[@id='marks']", NS))
            self.assertNotIn(b"idnumber", svg)
            # Every element that stands for records stands for at least K.
            counted = root.findall(".//*[@data-records]", NS)
            self.assertGreater(len(counted), 100)
            for e in counted:
                self.assertGreaterEqual(int(e.get("data-records")), least, e.attrib)
                if e.get("data-least") is not None:
                    self.assertGreaterEqual(int(e.get("data-least")), least, e.attrib)
            # The records' panel: its squares and what is left out add up to
            # the records in the frame; so do each outcome's outline and its
            # left-out records, which the legend counts.
            squares = root.findall(".//s:svg[@id='panel-records']/s:g[@id='density']/s:rect", NS)
            drawn = sum(int(q.get("data-records")) for q in squares)
            left = root.find(".//s:text[@id='left-out-all']", NS)
            left_out = int(left.text.split(" records")[0].replace(" ", "")) if left is not None else 0
            self.assertEqual(drawn + left_out, sum(placed.values()))
            outlines = {o.get("data-outcome"): int(o.get("data-records")) for o in
                        root.iterfind(".//s:svg[@id='panel-overview']/s:g[@id='record-outlines']/s:path[@class='outcome']", NS)}
            self.assertIn("located", outlines)
            self.assertLessEqual(set(outlines), set(placed))
            for outcome, n in outlines.items():
                text = root.find(f".//s:text[@id='count-{outcome}']", NS).text
                self.assertEqual(text.split(" of ")[0].replace(" ", ""), f"{outcome}:{n}")
            # A count under K is never written: the rarer outcome's line and
            # the run's title say "fewer than K".
            total = {}
            for row in rows:
                total[row["outcome"]] = total.get(row["outcome"], 0) + 1
            rare = [k for k, n in total.items() if n < least]
            self.assertTrue(rare)
            for outcome in rare:
                self.assertEqual(root.find(f".//s:text[@id='count-{outcome}']", NS).text,
                                 f"{outcome}: 0 of fewer than {least}")
            # Nor can one be had by difference: with an outcome too few to
            # count, the title gives no sum over outcomes.
            title = root.find(".//s:g[@id='title']/s:text[1]", NS).text
            self.assertTrue(title.startswith("Records: "), title)
            self.assertNotIn(f"{len(rows):,}".replace(",", " "), title)
            counts = [t for t in root.iterfind(".//s:text[@id]", NS)
                      if re.match(r"(count-|left-out|beyond-|unplaced)", t.get("id"))]
            counts += root.findall(".//s:g[@id='title']/s:text[1]", NS)
            for t in counts:
                for number in re.findall(r"(?<!fewer than )\b\d{1,3}(?: \d{3})*\b", t.text):
                    self.assertFalse(0 < int(number.replace(" ", "")) < least, t.text)

    def test_min_count_refusals(self):
        for value in ("0", "abc", "-3", "1e3", "12345678901"):
            r = run_explain(self.dir, self.points, "--map", os.path.join(self.dir, "x.svg"), "--min-count", value)
            self.assertEqual(r.returncode, 2, value)
            self.assertIn(f"option '--min-count' takes a whole number of records from 1 to 1000000000, not '{value}'",
                          r.stderr.decode())
        r = run_explain(self.dir, self.points, "--min-count", "5")
        self.assertIn(b"option '--min-count' needs '--map' or '--report'", r.stderr)


class Outlines(Folder):
    """--outline FILE.geojson: drawn in every panel it reaches, refused with the reason."""

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_outline_projected_in_the_panels(self):
        # A box around San Francisco (in SFBA's panel and the overview), a
        # line in the desert (the overview alone), and a point, not drawn.
        box = [[-122.6, 37.6], [-122.3, 37.6], [-122.3, 37.9], [-122.6, 37.9], [-122.6, 37.6]]
        doc = {"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": {"name": "a"}, "geometry": {"type": "Polygon", "coordinates": [box]}},
            {"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
                                                               "coordinates": [[-117.5, 35.5], [-117.0, 35.0]]}},
            {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [-120, 36]}},
            {"type": "Feature", "properties": {}, "geometry": None}]}
        path = self.write("counties.geojson", json.dumps(doc))
        r, svg = self.map_of(self.points, "--outline", path)
        root = ET.fromstring(svg)
        overview = root.find(".//s:svg[@id='panel-overview']/s:path[@id='user-outline']", NS).get("d")
        self.assertEqual(overview.count("M"), 2)
        sfba = root.find(".//s:svg[@id='panel-SFBA']/s:path[@id='user-outline-SFBA']", NS).get("d")
        self.assertEqual((sfba.count("M"), sfba.count("L")), (1, 4))
        self.assertIsNone(root.find(".//s:path[@id='user-outline-LA']", NS))
        # Projected with the grids' conic: San Francisco's corner lies in SFBA's cells where gridmean puts it.
        table = POINT_HEADER + "\n1,37.6,-122.6,2000,1,2000,12\n"
        row = verdicts(run_explain(self.dir, table).stdout)[0]
        x, y = re.match(r"M(-?[\d.]+),(-?[\d.]+)", sfba).groups()
        self.assertAlmostEqual(float(x), float(row["x_km"]), delta=2e-3)
        self.assertAlmostEqual(-float(y), float(row["y_km"]), delta=2e-3)
        self.assertIn("black: " + path, "".join(root.find(".//s:g[@id='outcomes']", NS).itertext()))

    def test_refusals(self):
        big = os.path.join(self.dir, "big.geojson")
        with open(big, "wb") as f:
            f.truncate((32 << 20) + 1)
        cases = [
            ("[1, 2", "not JSON"),
            ("[" * 100000 + "]" * 100000, "not GeoJSON: nested more than 24 levels deep"),
            ('{"a": 1}', "not GeoJSON: the top level is not an object with a \"type\""),
            ('{"type": "Topology", "objects": {}}', "the geometry: \"Topology\" is not a GeoJSON type"),
            ('{"type": "FeatureCollection", "features": [{"type": "Feature", "geometry": '
             '{"type": "LineString", "coordinates": [[-122, 37], [-122, 95]]}}]}',
             "feature 1, position 2: latitude 95 is not within -90..90"),
            ('{"type": "LineString", "coordinates": [[200, 37], [-122, 38]]}',
             "the geometry, position 1: longitude 200 is not within -180..180"),
            ('{"type": "MultiPolygon", "coordinates": [[[[-122, 37], ["x", 38]]]]}',
             "the geometry, polygon 1, ring 1, position 2: a position is [longitude, latitude], two numbers"),
        ]
        for n, (text, why) in enumerate(cases):
            path = self.write(f"bad{n}.geojson", text)
            self.check_refused(path, why)
        self.check_refused(big, "larger than 32 MiB")
        self.check_refused(os.path.join(self.dir, "none.geojson"), "No such file or directory")
        # Never written over: the outline as the map's file.
        good = self.write("good.geojson", '{"type": "LineString", "coordinates": [[-122, 37], [-121, 38]]}')
        r = run_explain(self.dir, self.points, "--map", good, "--outline", good)
        self.assertEqual(r.returncode, 2)
        self.assertIn(f"cannot write the map to {good}: it is the outline's file", r.stderr.decode())
        with open(good) as f:
            self.assertTrue(f.read().startswith('{"type"'))

    def check_refused(self, path, why):
        out = os.path.join(self.dir, "never.svg")
        r = run_explain(self.dir, self.points, "--map", out, "--outline", path)
        self.assertEqual((r.returncode, r.stdout), (2, b""), why)
        self.assertEqual(r.stderr.decode(), f"gridmean-explain: cannot use the outline {path}: {why}\n")
        self.assertFalse(os.path.exists(out))


class Png(Folder):
    def test_png_of_the_same_drawing(self):
        _, svg = self.map_of(self.points)
        root = ET.fromstring(svg)
        path = os.path.join(self.dir, "map.PNG")
        # Fontconfig, which librsvg's text goes through, keeps its font cache
        # to the end of the process on purpose: not a leak of the program's
        # (this matters under LeakSanitizer alone).
        suppressions = os.path.join(self.dir, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libfontconfig.so\n")
        env = dict(os.environ, LSAN_OPTIONS=f"suppressions={suppressions}:print_suppressions=0")
        r = subprocess.run([EXPLAIN, "--map", path], cwd=self.dir, input=self.points.encode(), capture_output=True,
                           env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        self.assertEqual((width, height), (math.ceil(int(root.get("width")) * 2.5), math.ceil(int(root.get("height")) * 2.5)))
        self.assertGreater(len(png), 200000)

    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "the sanitizer's runtime needs more address space than the limits")
    def test_png_under_little_memory_fails_by_status_never_by_signal(self):
        # The renderer's libraries end a process when memory runs out (a
        # segmentation fault in fontconfig, a trap in GLib): the program says
        # so with status 2 and leaves no file, at every limit.
        path = os.path.join(self.dir, "small.png")
        failed = 0
        for megabytes in range(60, 320, 10):
            limit = megabytes << 20

            def cap(limit=limit):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

            r = subprocess.run([EXPLAIN, "--map", path], cwd=self.dir, input=self.points.encode(),
                               capture_output=True, preexec_fn=cap)
            self.assertIn(r.returncode, (0, 2), f"{megabytes} MiB: {r.stderr[-300:]!r}")
            if r.returncode == 2:
                failed += 1
                self.assertIn(b"cannot render the map as PNG", r.stderr, f"{megabytes} MiB")
                self.assertFalse(os.path.exists(path), f"{megabytes} MiB")
            elif os.path.exists(path):
                os.remove(path)
        self.assertGreater(failed, 0)


class Cells(Folder):
    def test_no_finite_values(self):
        # A copy of the monthly files whose pm25 is infinite everywhere, and
        # whose no2 is missing (not a number) everywhere.
        sub = os.path.join(self.dir, "odd")
        os.makedirs(sub, exist_ok=True)
        for name in os.listdir(self.dir):
            if name.startswith("PM_Jorv_"):
                with open(os.path.join(self.dir, name)) as f:
                    lines = f.read().splitlines()
                body = [",".join(line.split(",")[:2] + ["Infinity", "NaN"]) for line in lines[1:] if line]
                with open(os.path.join(sub, name), "w") as f:
                    f.write("\n".join([lines[0]] + body) + "\n")
        for column in ("pm25", "no2"):
            path = os.path.join(sub, "map.svg")
            r = run_explain(sub, self.points, "--map", path, "--column", column)
            self.assertEqual(r.returncode, 0, r.stderr)
            root = ET.parse(path).getroot()
            self.assertEqual(root.find(".//s:text[@id='no-values']", NS).text, "no finite values: cells unshaded")
            self.assertIsNone(root.find(".//s:g[@id='scale']", NS))
            cells = root.findall(".//s:g[@id='cells']/s:path", NS)
            self.assertEqual([p.get("class") for p in cells], ["unshaded"])


class Refusals(Folder):
    def check_refused(self, args, message, status=2):
        r = run_explain(self.dir, self.points, *args)
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertIn(message, r.stderr.decode())

    def test_bad_options(self):
        self.check_refused(["--mpa", "x.svg"], "unknown option '--mpa'")
        self.check_refused(["--map"], "option '--map' needs a value")
        self.check_refused(["--map="], "option '--map' needs a value")
        self.check_refused(["--column", "pm25"], "option '--column' needs '--map' or '--report'")
        self.check_refused(["--map", "a.svg", "--map", "b.svg"], "option '--map' given twice")
        self.check_refused(["--map=x.svg", "--column=ozone"],
                           "no value column 'ozone' in the monthly files; they hold: pm25, no2")
        self.check_refused(["--map", os.path.join(self.dir, "no", "such", "x.svg")], "No such file or directory")

    def test_help(self):
        r = subprocess.run([EXPLAIN, "--help"], capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"--map FILE.svg", r.stdout)

    def test_never_writes_an_input_or_its_own_output(self):
        monthly = os.path.join(self.dir, "PM_Jorv_SAC1KM.200106.csv")
        with open(monthly, "rb") as f:
            before = f.read()
        self.check_refused(["--map", monthly], "it is the monthly file PM_Jorv_SAC1KM.200106.csv")
        # Through another name (a hard link) too.
        link = os.path.join(self.dir, "link.svg")
        os.link(monthly, link)
        try:
            self.check_refused(["--map", link], "it is the monthly file PM_Jorv_SAC1KM.200106.csv")
        finally:
            os.remove(link)
        with open(monthly, "rb") as f:
            self.assertEqual(f.read(), before)
        out = os.path.join(self.dir, "out.csv")
        with open(out, "wb") as f:
            r = subprocess.run([EXPLAIN, "--map", out], cwd=self.dir, input=self.points.encode(), stdout=f,
                               stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"it is standard output", r.stderr)
        self.assertEqual(os.path.getsize(out), 0)

    def test_table_not_written_leaves_no_new_file(self):
        # Standard output on a full disk: the run fails, and the map it
        # created is gone; a map that was there before is left as it was.
        path = os.path.join(self.dir, "new.svg")
        for before in (None, b"an older map"):
            if before is not None:
                with open(path, "wb") as f:
                    f.write(before)
            with open("/dev/full", "wb") as full:
                r = subprocess.run([EXPLAIN, "--map", path], cwd=self.dir, input=self.points.encode(), stdout=full,
                                   stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(b"No space left on device", r.stderr)
            if before is None:
                self.assertFalse(os.path.exists(path))
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_version(self):
        r = subprocess.run([EXPLAIN, "--version"], capture_output=True, cwd="/")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"gridmean-explain 1.0.0\n", b""))


def png_pixels(data):
    """Width, height and the rows of an 8-bit RGBA or RGB PNG, unfiltered, as RGBA."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, n = 8, b"", 0, 4
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body[:13])
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            n = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * n, [], bytearray(width * n)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if n == 4 else
                    b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        prev = line
    return width, height, rows


class Render(Folder):
    def test_rsvg_renders_it(self):
        _, svg = self.map_of(self.points + "9001,37.77,122.42,2000,1,2000,12\n", "--min-count", "1")
        root = ET.fromstring(svg)
        png = subprocess.run(["rsvg-convert", "--format", "png"], input=svg, capture_output=True, check=True).stdout
        width, height = struct.unpack(">II", png[16:24])
        self.assertEqual((width, height), (int(root.get("width")), int(root.get("height"))))
        self.assertGreater(len(png), 20000)
        # A small rendering, read pixel by pixel: not blank, and with the
        # marks' colours (located green, outside_domains red) present.
        small = subprocess.run(["rsvg-convert", "--format", "png", "--width", "400", "--keep-aspect-ratio"],
                               input=svg, capture_output=True, check=True).stdout
        w, h, rows = png_pixels(small)
        self.assertEqual(w, 400)
        pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), 4)]
        white = sum(1 for p in pixels if p == b"\xff\xff\xff")
        self.assertLess(white, 0.95 * len(pixels))
        colours = set(pixels)
        self.assertGreater(len(colours), 50)
        greenish = sum(1 for r, g, b in pixels if g > r + 60 and g > b + 40)
        reddish = sum(1 for r, g, b in pixels if r > 180 and g < 80 and b < 80)
        self.assertGreater(greenish, 5)
        self.assertGreater(reddish, 0)


class Browser(Folder):
    """Laid out by chromium: no text of the map leaves the page or overlaps another, with the longest labels."""

    MEASURE = """<script>
const svg = document.querySelector("svg"), page = svg.getBoundingClientRect(), found = [];
const own = [...svg.querySelectorAll("text")].filter(t => t.parentElement.closest("svg") === svg);
for (const t of own) {
  const r = t.getBoundingClientRect();
  if (r.left < page.left - 0.5 || r.right > page.right + 0.5 || r.top < page.top - 0.5 || r.bottom > page.bottom + 0.5)
    found.push("beyond the page: " + t.textContent);
}
const meet = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
                       Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1.5;
const legend = [...svg.querySelectorAll("#title text, #legend text, #outcomes text")];
const panels = [...svg.querySelectorAll("rect.panel-frame")].map(p => p.getBoundingClientRect());
for (let i = 0; i < legend.length; ++i) {
  const a = legend[i].getBoundingClientRect();
  for (const p of panels) if (meet(a, p)) found.push("over a panel: " + legend[i].textContent);
  for (let j = i + 1; j < legend.length; ++j)
    if (meet(a, legend[j].getBoundingClientRect()))
      found.push("overlap: " + legend[i].textContent + " | " + legend[j].textContent);
}
document.getElementById("found").textContent = JSON.stringify({texts: own.length, found});
</script>"""

    def chromium(self, html_path, *args):
        with tempfile.TemporaryDirectory() as profile:
            return subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   f"--user-data-dir={profile}", *args, "file://" + html_path],
                                  capture_output=True, timeout=120)

    def test_no_text_cut_or_overlapping(self):
        # The longest labels: a long value column's name, an outline's long
        # path, every note of the legend, and the largest least count, whose
        # classes and "fewer than" counts are the widest numbers drawn.
        long_name = "pm25_annual_mean_from_the_satell"  # the longest name the monthly files' header keeps
        sub = os.path.join(self.dir, "long")
        os.makedirs(sub, exist_ok=True)
        for name in os.listdir(self.dir):
            if name.startswith("PM_Jorv_"):
                with open(os.path.join(self.dir, name)) as f:
                    text = f.read()
                with open(os.path.join(sub, name), "w") as f:
                    f.write(text.replace("pm25", long_name, 1))
        outline = os.path.join(sub, "an_outline_file_with_a_long_name_of_the_counties_of_california_2020.geojson")
        with open(outline, "w") as f:
            json.dump({"type": "LineString", "coordinates": [[-122, 37], [-121, 38]]}, f)
        table = self.points + "9001,37.77,122.42,2000,1,2000,12\n9002,-122.42,37.77,2000,1,2000,12\n9003,1,2\n"
        for least in ("1000000000", "1", "11"):
            svg_path = os.path.join(sub, f"map{least}.svg")
            r = run_explain(sub, table, "--map", svg_path, "--min-count", least, "--outline", outline)
            self.assertEqual(r.returncode, 1, r.stderr)
            with open(svg_path, encoding="utf-8") as f:
                svg = f.read()
            html_path = os.path.join(sub, f"map{least}.html")
            with open(html_path, "w", encoding="utf-8") as f:
                f.write("<!DOCTYPE html><html><body style=\"margin:0\">" + svg.split("?>", 1)[1]
                        + "<pre id=\"found\"></pre>" + self.MEASURE + "</body></html>")
            dom = self.chromium(html_path, "--dump-dom")
            self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
            found = re.search(r'<pre id="found">(.*?)</pre>', dom.stdout.decode(), re.S)
            result = json.loads(html.unescape(found.group(1)))
            self.assertGreater(result["texts"], 40)
            self.assertEqual(result["found"], [], least)
            self.assertTrue(f"Cells: mean of {long_name}<" in svg)


if __name__ == "__main__":
    args = sys.argv[1:]
    render, browser = "--render" in args, "--browser" in args
    args = [a for a in args if a not in ("--render", "--browser")]
    EXPLAIN, SAMPLE = os.path.abspath(args[0]), os.path.abspath(args[1])
    if browser:
        CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
        if CHROMIUM is None:
            print("chromium is not installed (apt-get install chromium): the map's layout is not measured")
            sys.exit(77)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Browser)
    elif render:
        if shutil.which("rsvg-convert") is None:
            print("rsvg-convert (librsvg2-bin) is not installed: rendering not checked")
            sys.exit(77)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Render)
    else:
        loader = unittest.defaultTestLoader
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in (Marks, Disclosure, Outlines, Png, Cells, Refusals))
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
