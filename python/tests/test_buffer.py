"""Buffers and the nearest cell, checked by hand against small monthly files.

The files list a 5 x 5 block in SFBA's south-west corner, cell (2, 2) in no
month and cell (3, 1) missing from 2000-01; the value of cell (x, y) in month
t (1 for 2000-01) is 10 + x + 2 y + t / 10, so each cell's window mean is
known without the programs. Records are given by cell (the point is the
cell's centre) or by a place found just outside the corner.
"""
import math
import os

import numpy as np
import pandas as pd
import pytest

import gridmean

X0, Y0 = -189.0, 25.0
EMPTY, GAP = (2, 2), (3, 1)


def value(x, y, t):
    return 10 + x + 2 * y + t / 10


@pytest.fixture(scope="module")
def block(tmp_path_factory):
    folder = tmp_path_factory.mktemp("block")
    for t, name in enumerate(gridmean.monthly_file_names(), start=0):
        month = t // 3 + 1
        lines = ["GridX,GridY,pm25"]
        if "SFBA" in name:
            for x in range(1, 6):
                for y in range(1, 6):
                    if (x, y) != EMPTY and not ((x, y) == GAP and month == 1):
                        lines.append(f"{x},{y},{value(x, y, month):.4f}")
        else:
            lines.append(f"1,1,{month}")
        (folder / name).write_text("\n".join(lines) + "\n")
    return folder


def window_mean(x, y, first, last, missing):
    """The cell's mean over months first..last (1 = 2000-01), None without data."""
    if (x, y) == EMPTY or not (1 <= x <= 5 and 1 <= y <= 5):
        return None
    months = [t for t in range(first, last + 1) if not ((x, y) == GAP and t == 1)]
    total = sum(value(x, y, t) for t in months)
    return total / (len(months) if missing == "omit" else last - first + 1)


def circle_area(cx, cy, r, steps=400):
    """The area of cell [cx, cx + 1] x [cy, cy + 1] inside the circle of radius r about 0, by midpoints."""
    u = cx + (np.arange(steps) + 0.5) / steps
    v = cy + (np.arange(steps) + 0.5) / steps
    return float((u[:, None] ** 2 + v[None, :] ** 2 <= r * r).mean())


def expected(px, py, r, first, last, weights="equal", missing="zero"):
    """The buffer mean at the point (km), the cells used and without data, from the fixture by brute force."""
    ci, cj = math.floor(px - X0) + 1, math.floor(py - Y0) + 1
    total = wsum = 0.0
    used = without = 0
    for x in range(1, 101):
        for y in range(1, 109):
            d = math.hypot(X0 + x - 0.5 - px, Y0 + y - 0.5 - py)
            if d > r and (x, y) != (ci, cj):
                continue
            m = window_mean(x, y, first, last, missing)
            if m is None:
                without += 1
                continue
            w = 1.0 if weights == "equal" or r == 0 else circle_area(X0 + x - 1 - px, Y0 + y - 1 - py, r)
            total, wsum, used = total + w * m, wsum + w, used + 1
    return (total / wsum if used else None), used, without


WINDOWS = [((1999, 6, 2000, 3), 1, 3), ((2000, 1, 2002, 12), 1, 36), ((2002, 10, 2003, 4), 34, 36)]


@pytest.mark.parametrize("r", [0, 1, 1.5, 3])
@pytest.mark.parametrize("weights", ["equal", "area"])
def test_buffer_means_by_hand(programs, block, r, weights):
    cells = [(1, 1), (1, 3), (3, 1), (2, 3), EMPTY, (5, 5)]  # corner, edge, a gap month, next to no data
    rows = [(x, y) + w for (x, y) in cells for (w, _, _) in WINDOWS]
    records = pd.DataFrame(rows, columns=["GridX", "GridY", "year.in", "month.in", "year.out", "month.out"])
    records.insert(0, "idnumber", range(len(records)))
    records.insert(3, "which.bb", "SFBA")
    for missing in ("zero", "omit"):
        got = gridmean.run(records, block, program=programs, buffer=r, buffer_weights=weights, missing=missing)
        s = got.summary.set_index("row")
        for k, (x, y, *_) in enumerate(rows):
            _, first, last = WINDOWS[k % len(WINDOWS)]
            mean, used, without = expected(X0 + x - 0.5, Y0 + y - 0.5, r, first, last, weights, missing)
            if mean is None:
                assert k not in s.index, (k, r)
                continue
            assert s.loc[k, "pm25"] == pytest.approx(mean, rel=5e-3), (x, y, r, missing)
            assert (s.loc[k, "cells_used"], s.loc[k, "cells_without_data"]) == (used, without), (x, y, r)
    # r = 0 is the plain run's means, to the digit.
    if r == 0:
        plain = gridmean.run(records, block, program=programs, missing="zero").summary
        zero = gridmean.run(records, block, program=programs, missing="zero", buffer=0).summary
        assert plain["pm25"].tolist() == zero["pm25"].tolist()
        assert (zero["cells_used"] == 1).all()
    # No record at all: the same columns and types as a run with records.
    empty = gridmean.run(records.iloc[:0], block, program=programs, buffer=r, buffer_weights=weights, missing="zero")
    assert dict(empty.summary.dtypes) == dict(got.summary.dtypes)


def test_nearest_and_the_cells_table(programs, block):
    # Places about SFBA's south-west corner; those outside every domain within 3 km of it.
    lat, lon = np.meshgrid(np.linspace(37.15, 37.30, 12), np.linspace(-122.75, -122.55, 12))
    places = pd.DataFrame({"idnumber": range(lat.size), "latitude": lat.ravel(), "longitude": lon.ravel(),
                           "year.in": 2000, "month.in": 1, "year.out": 2000, "month.out": 6})
    v = gridmean.explain(places, block, program=programs)
    x, y = v["x_km"].astype(float).to_numpy(), v["y_km"].astype(float).to_numpy()
    outside = (v["outcome"] == "outside_domains").to_numpy() & (np.hypot(x - X0, y - Y0) < 3)
    assert outside.sum() >= 3
    got = gridmean.run(places, block, program=programs, nearest=2, cells=True, missing="zero")
    s = got.summary.set_index("row")
    for k in np.flatnonzero(outside):
        best = min((math.hypot(X0 + i - 0.5 - x[k], Y0 + j - 0.5 - y[k]), i, j)
                   for i in range(1, 6) for j in range(1, 6) if (i, j) != EMPTY)
        verdict = got.verdicts.iloc[k]
        if best[0] > 2:
            assert verdict["outcome"] == "outside_domains" and k not in s.index
            continue
        assert verdict["outcome"] == "located_nearest"
        assert verdict["nearest_km"] == pytest.approx(best[0], abs=2e-3)
        assert (s.loc[k, "GridX"], s.loc[k, "GridY"]) == best[1:]
        assert s.loc[k, "pm25"] == pytest.approx(window_mean(best[1], best[2], 1, 6, "zero"), rel=5e-3)
        table = got.cells[got.cells["row"] == k]
        assert table["with_data"].tolist() == [True] and table["GridX"].tolist() == [best[1]]
    # Off by default: the same places without nearest keep their verdicts.
    plain = gridmean.run(places, block, program=programs, missing="zero")
    assert (plain.verdicts["outcome"] == "outside_domains").sum() == outside.sum() + (
        (v["outcome"] == "outside_domains").to_numpy() & ~outside).sum()


@pytest.mark.parametrize("kwargs", [dict(buffer=-1), dict(buffer=51), dict(nearest=float("nan")), dict(buffer="1"),
                                    dict(buffer=1, buffer_weights="circle"), dict(buffer=1, series=True),
                                    dict(buffer=1, weights="days"), dict(nearest=1, explain=False)])
def test_buffer_arguments_refused(programs, block, kwargs):
    records = pd.DataFrame({"idnumber": [1], "GridX": [1], "GridY": [1], "which.bb": ["SFBA"], "year.in": [2000],
                            "month.in": [1], "year.out": [2000], "month.out": [2]})
    with pytest.raises(ValueError):
        gridmean.run(records, block, program=programs, **kwargs)


def test_cells_table_lists_every_cell_looked_at(programs, block):
    records = pd.DataFrame({"idnumber": [7], "GridX": [2], "GridY": [3], "which.bb": ["SFBA"], "year.in": [2000],
                            "month.in": [1], "year.out": [2000], "month.out": [12]}, index=[42])
    got = gridmean.run(records, block, program=programs, buffer=1, cells=True, missing="zero")
    c = got.cells
    assert set(zip(c["GridX"], c["GridY"])) == {(2, 3), (1, 3), (3, 3), (2, 2), (2, 4)}
    assert list(c.index.unique()) == [42] and c.loc[c["GridY"] == 2, "with_data"].tolist() == [False]
    assert got.summary.loc[42, "cells_used"] == 4 and got.summary.loc[42, "cells_without_data"] == 1
    assert os.path.basename(str(block))
