"""Buffers around a record's point and the nearest cell with data.

Built on what the programs give: gridmean-explain's verdicts place each
record in the grids' plane (x_km, y_km; a record given by cell sits at its
cell's centre), and a second run of gridmean is given the cells as records by
cell (GridX, GridY, which.bb), one line per distinct cell and clipped window.
Each record's exposure is then the weighted mean of its cells' window means;
the arithmetic matches r/R/buffer.R step by step.

Limits: buffer and nearest from 0 to 50 km (a 50 km circle holds about 7850
cells a record).
"""
import math
from typing import Any

import numpy as np
import pandas as pd

from . import _record, _run
from ._windows import value_names
from ._missing import choice

# The domains' cells in the plane: the west and south edges of cell (1, 1) in
# km and the number of cells east and north, in the programs' domain order.
DOMAINS = ("SFBA", "SAC", "LA")
X0 = np.array([-189.0, -113.0, 167.0])
Y0 = np.array([25.0, 145.0, -371.0])
NX = np.array([100, 80, 136])
NY = np.array([108, 64, 88])
LIMIT_KM = 50.0
STOP_OUTCOMES = ("corrupt_line", "bad_dates", "bad_domain", "unreadable_field")
COVERAGE = ("months_asked", "months_in_period", "months_without_data")


def check_buffer(buffer: Any, buffer_weights: Any, nearest: Any, cells: Any) -> None:
    """ValueError for a buffer, nearest, buffer_weights or cells argument out of range."""
    for v, name in ((buffer, "buffer"), (nearest, "nearest")):
        if v is None:
            continue
        if isinstance(v, bool) or not isinstance(v, (int, float, np.integer, np.floating)) or not math.isfinite(
                float(v)) or not 0 <= float(v) <= LIMIT_KM:
            raise ValueError(f"gridmean: {name} must be None or a number of km from 0 to {LIMIT_KM:g}")
    if buffer_weights not in ("equal", "area"):
        raise ValueError('gridmean: buffer_weights must be "equal" or "area"')
    if not isinstance(cells, bool):
        raise ValueError("gridmean: cells must be True or False")


def _quadrant_area(a: np.ndarray, b: np.ndarray, r: float) -> Any:
    """The area of the part of the circle of radius r about 0 in 0 <= x <= a, 0 <= y <= b."""
    a = np.minimum(np.maximum(a, 0.0), r)
    b = np.minimum(np.maximum(b, 0.0), r)
    u0 = np.sqrt(np.maximum(r * r - b * b, 0.0))

    def g(t: np.ndarray) -> Any:
        return 0.5 * (t * np.sqrt(np.maximum(r * r - t * t, 0.0)) + r * r * np.arcsin(np.minimum(t / r, 1.0)))

    m = np.minimum(a, u0)
    return b * m + np.where(a > u0, g(a) - g(m), 0.0)


def square_in_circle(x1: np.ndarray, x2: np.ndarray, y1: np.ndarray, y2: np.ndarray, r: float) -> Any:
    """The area of the square [x1, x2] x [y1, y2] (relative to the centre) inside the circle of radius r."""
    if r <= 0:
        return np.zeros(len(x1))

    def f(x: np.ndarray, y: np.ndarray) -> Any:
        return np.sign(x) * np.sign(y) * _quadrant_area(np.abs(x), np.abs(y), r)

    return f(x2, y2) - f(x1, y2) - f(x2, y1) + f(x1, y1)


def cells_within(rec: np.ndarray, px: np.ndarray, py: np.ndarray, r: float) -> pd.DataFrame:
    """The cells whose centres lie within r km of the points: record, domain, GridX, GridY, distance."""
    out = []
    reach = math.ceil(r) + 1
    for d in range(len(DOMAINS)):
        near = (px >= X0[d] - r - 1) & (px <= X0[d] + NX[d] + r + 1) & (py >= Y0[d] - r - 1) & (
            py <= Y0[d] + NY[d] + r + 1)
        if not near.any():
            continue
        k, x, y = rec[near], px[near], py[near]
        ci = np.floor(x - X0[d]) + 1
        cj = np.floor(y - Y0[d]) + 1
        for di in range(-reach, reach + 1):
            for dj in range(-reach, reach + 1):
                i, j = ci + di, cj + dj
                dist = np.sqrt((X0[d] + i - 0.5 - x) ** 2 + (Y0[d] + j - 0.5 - y) ** 2)
                keep = (i >= 1) & (i <= NX[d]) & (j >= 1) & (j <= NY[d]) & (dist <= r)
                if keep.any():
                    out.append(pd.DataFrame({"record": k[keep], "domain": d, "GridX": i[keep].astype(np.int64),
                                             "GridY": j[keep].astype(np.int64), "distance": dist[keep]}))
    if not out:
        return pd.DataFrame({"record": np.zeros(0, np.int64), "domain": np.zeros(0, np.int64),
                             "GridX": np.zeros(0, np.int64), "GridY": np.zeros(0, np.int64),
                             "distance": np.zeros(0)})
    return pd.concat(out, ignore_index=True)


def cell_key(cells: pd.DataFrame) -> Any:
    """One integer a record and cell (record, domain, GridX, GridY), for matching them fast."""
    return ((cells["record"].to_numpy(dtype=np.int64) * 4 + cells["domain"].to_numpy(dtype=np.int64)) * 256 +
            cells["GridX"].to_numpy(dtype=np.int64)) * 256 + cells["GridY"].to_numpy(dtype=np.int64)


def clip_window(w: pd.DataFrame) -> pd.DataFrame:
    """Windows clipped to 2000-01 .. 2002-12 where they overlap it (only the years compared, as gridmean)."""
    w = w.copy()
    inside = w["year.out"] * 12 + w["month.out"] >= w["year.in"] * 12 + w["month.in"]
    early = inside & (w["year.in"] < 2000)
    late = inside & (w["year.out"] > 2002)
    w.loc[early, "year.in"] = 2000
    w.loc[early, "month.in"] = 1
    w.loc[late, "year.out"] = 2002
    w.loc[late, "month.out"] = 12
    return w


def buffer_run(records: Any, monthly_dir: Any, series: bool, explain: bool, jobs: int, program: Any, weights: str,
               na: str, missing: Any, min_coverage: float, buffer: Any, buffer_weights: str, nearest: Any,
               cells: bool) -> _run.Result:
    """run() with buffer or nearest: each record's mean over the cells about its point (see run())."""
    check_buffer(buffer, buffer_weights, nearest, cells)
    if series or weights != "months":
        raise ValueError('gridmean: buffer and nearest give means over months: series=False, weights="months"')
    if not explain:
        raise ValueError("gridmean: buffer and nearest need explain=True (the records' places)")
    table = records
    if not isinstance(table, pd.DataFrame):  # read once, as numbers where they are (as the checks take them)
        table = pd.read_csv(records, skipinitialspace=True, keep_default_na=False, na_values=[""])
        table.columns = [str(c).strip() for c in table.columns]
    verdicts = _run.explain(table, monthly_dir, program=program, na=na)
    record = verdicts.attrs.get("gridmean_record")
    if verdicts["outcome"].isin(STOP_OUTCOMES).any():  # gridmean stops on these: the plain run says where
        return _run.run_months(records, monthly_dir, jobs=jobs, program=program, na=na, missing=missing,
                               min_coverage=min_coverage)
    window_columns = ("year.in", "month.in", "year.out", "month.out")
    n = len(verdicts)
    rowpos = verdicts["row"].to_numpy(dtype=np.int64)
    window = pd.DataFrame({c: pd.to_numeric(table[c].iloc[rowpos], errors="coerce").to_numpy(
        dtype=np.float64, na_value=np.nan) for c in window_columns})
    ok = window.notna().all(axis=1).to_numpy()
    window = window.fillna(0).astype(np.int64)
    yi, mi, yo, mo = (window[c].to_numpy() for c in ("year.in", "month.in", "year.out", "month.out"))
    good_window = ok & (yi >= 1916) & (yi <= 2016) & (yo >= 1916) & (yo <= 2016) & (mi >= 1) & (mi <= 12) & (
        mo >= 1) & (mo <= 12)
    dom = pd.Series(verdicts["domain"].astype(object)).map({d: k for k, d in enumerate(DOMAINS)}).to_numpy(
        dtype=np.float64, na_value=np.nan)
    ix = verdicts["ix"].to_numpy(dtype=np.float64, na_value=np.nan)
    iy = verdicts["iy"].to_numpy(dtype=np.float64, na_value=np.nan)
    px = pd.to_numeric(verdicts["x_km"], errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    py = pd.to_numeric(verdicts["y_km"], errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    by_cell = np.isnan(px) & ~np.isnan(dom)
    dk = np.where(by_cell, dom, 0).astype(np.int64)
    px = np.where(by_cell, X0[dk] + ix - 0.5, px)
    py = np.where(by_cell, Y0[dk] + iy - 0.5, py)
    outcome = verdicts["outcome"].astype(object).to_numpy()
    placed = np.isfinite(px) & np.isfinite(py) & good_window
    held = placed & np.isin(outcome, ["located", "no_data_cell"])
    r = 0.0 if buffer is None else float(buffer)
    ids = np.arange(n)
    found = cells_within(ids[held], px[held], py[held], r)
    od = dom[held].astype(np.int64)
    own = pd.DataFrame({"record": ids[held], "domain": od, "GridX": ix[held].astype(np.int64),
                        "GridY": iy[held].astype(np.int64)})
    own["distance"] = np.sqrt((X0[od] + own["GridX"] - 0.5 - px[held]) ** 2 +
                              (Y0[od] + own["GridY"] - 0.5 - py[held]) ** 2)
    # The cell holding the point always counts, also where its centre is
    # farther than r.
    cols = ["record", "domain", "GridX", "GridY"]
    seen = np.isin(cell_key(own), cell_key(found))
    found = pd.concat([found, own[~seen]], ignore_index=True)
    found = found.sort_values(cols, kind="stable", ignore_index=True)
    if nearest is None:
        near = found.iloc[:0]
    else:
        wanted = placed & np.isin(outcome, ["located", "no_data_cell", "outside_domains"])
        near = cells_within(ids[wanted], px[wanted], py[wanted], float(nearest))
        near = near.sort_values(["record", "distance", "domain", "GridX", "GridY"], kind="stable",
                                ignore_index=True)
    both = pd.concat([found, near], ignore_index=True)
    # One line a distinct cell and window for gridmean.
    win = clip_window(window.iloc[both["record"].to_numpy()].reset_index(drop=True))
    key = cell_key(both.assign(record=0))
    for c, size in (("year.in", 128), ("month.in", 16), ("year.out", 128), ("month.out", 16)):
        key = key * size + (win[c].to_numpy(dtype=np.int64) - (1900 if c.startswith("year") else 0))
    line = pd.factorize(key)[0]
    first = np.unique(line, return_index=True)[1]
    inner = pd.DataFrame({"idnumber": np.arange(1, len(first) + 1), "GridX": both["GridX"].to_numpy()[first],
                          "GridY": both["GridY"].to_numpy()[first],
                          "which.bb": np.array(DOMAINS)[both["domain"].to_numpy()[first]]})
    for c in win.columns:
        inner[c] = win[c].to_numpy()[first]
    ran = _run.run_months(inner, monthly_dir, jobs=jobs, program=program, na="refuse", missing=missing,
                          min_coverage=min_coverage) if len(inner) else None
    # With no cell to run, the value columns come from the monthly files' header: the same columns on 0 rows.
    values = value_names(monthly_dir) if ran is None else [
        c for c in ran.summary.columns if c not in ("row", "idnumber", "domain", "GridX", "GridY") + COVERAGE]
    means = np.full((len(inner), len(values)), np.nan)
    gap = np.zeros(len(inner), np.int64)
    period = np.zeros(len(inner), np.int64)
    if ran is not None and len(ran.summary):
        at = ran.summary["row"].to_numpy(dtype=np.int64)
        means[at] = ran.summary[values].to_numpy(dtype=np.float64)
        gap[at] = ran.summary["months_without_data"].to_numpy(dtype=np.int64)
        period[at] = ran.summary["months_in_period"].to_numpy(dtype=np.int64)
    has_data = ~np.isnan(means[:, 0]) if values else np.zeros(len(inner), bool)
    m = len(found)
    fl, nl = line[:m], line[m:]
    frec = found["record"].to_numpy(dtype=np.int64)
    # Buffer weights: 1 a cell, or its area inside the circle.
    if buffer_weights == "area" and r > 0:
        fd = found["domain"].to_numpy()
        cx = X0[fd] + found["GridX"].to_numpy() - 1 - px[frec]
        cy = Y0[fd] + found["GridY"].to_numpy() - 1 - py[frec]
        weight = square_in_circle(cx, cx + 1, cy, cy + 1, r)
    else:
        weight = np.ones(m)
    used = has_data[fl] & (weight > 0)
    cells_used = np.bincount(frec[used], minlength=n)
    cells_without = np.bincount(frec[~has_data[fl]], minlength=n)
    wsum = np.bincount(frec[used], weights=weight[used], minlength=n)
    mean = np.full((n, len(values)), np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):
        for k in range(len(values)):
            mean[:, k] = np.bincount(frec[used], weights=weight[used] * means[fl[used], k], minlength=n) / wsum
    gaps = np.full(n, -1, np.int64)
    np.maximum.at(gaps, frec[used], gap[fl[used]])
    months = np.zeros(n, np.int64)
    months[frec[used]] = period[fl[used]]
    cell_domain = np.full(n, -1, np.int64)
    cell_x = np.zeros(n, np.int64)
    cell_y = np.zeros(n, np.int64)
    orec = own["record"].to_numpy()
    cell_domain[orec], cell_x[orec], cell_y[orec] = od, own["GridX"].to_numpy(), own["GridY"].to_numpy()
    distance_km = np.full(n, np.nan)
    chosen = np.zeros(0, np.int64)
    verdicts = verdicts.copy()
    verdicts.attrs = {}
    if len(near):
        # The nearest cell with data, for records whose own cells have none.
        nrec = near["record"].to_numpy(dtype=np.int64)
        ok = has_data[nl] & (cells_used[nrec] == 0)
        okpos = np.flatnonzero(ok)
        chosen = okpos[np.unique(nrec[okpos], return_index=True)[1]]  # the first with data a record
        rec = nrec[chosen]
        mean[rec] = means[nl[chosen]]
        gaps[rec] = gap[nl[chosen]]
        months[rec] = period[nl[chosen]]
        cells_used[rec] = 1
        cells_without[rec] = chosen - np.searchsorted(nrec, rec)  # the nearer cells, all without data
        nd = near["domain"].to_numpy()[chosen]
        cell_domain[rec], cell_x[rec] = nd, near["GridX"].to_numpy()[chosen]
        cell_y[rec] = near["GridY"].to_numpy()[chosen]
        distance_km[rec] = np.round(near["distance"].to_numpy()[chosen], 3)
        if "located_nearest" not in verdicts["outcome"].cat.categories:
            verdicts["outcome"] = verdicts["outcome"].cat.add_categories(["located_nearest"])
        col = verdicts.columns
        verdicts.iloc[rec, col.get_loc("outcome")] = "located_nearest"
        verdicts["domain"] = verdicts["domain"].astype(object)
        verdicts.iloc[rec, col.get_loc("domain")] = np.array(DOMAINS)[nd]
        verdicts.iloc[rec, col.get_loc("ix")] = cell_x[rec]
        verdicts.iloc[rec, col.get_loc("iy")] = cell_y[rec]
    verdicts["nearest_km"] = distance_km
    rows = np.flatnonzero(cells_used > 0)
    asked = yo * 12 + mo - (yi * 12 + mi) + 1
    summary = pd.DataFrame({"row": verdicts["row"].to_numpy()[rows], "idnumber": verdicts["idnumber"].to_numpy()[rows],
                            "domain": pd.Categorical(np.array(DOMAINS)[cell_domain[rows]], categories=DOMAINS),
                            "GridX": cell_x[rows], "GridY": cell_y[rows]}, index=verdicts.index[rows])
    for k, name in enumerate(values):
        summary[name] = mean[rows, k]
    summary["months_asked"] = np.maximum(asked[rows], 0)
    summary["months_in_period"] = months[rows]
    summary["months_without_data"] = gaps[rows]
    summary["cells_used"] = cells_used[rows]
    summary["cells_without_data"] = cells_without[rows]
    result = _run.Result(summary, None, verdicts, 0 if ran is None else ran.status, "" if ran is None else ran.stderr)
    if cells:
        pick = np.concatenate([np.arange(m), m + chosen]).astype(np.int64)
        allc = both.iloc[pick]
        arec = allc["record"].to_numpy(dtype=np.int64)
        names = np.array(DOMAINS)[allc["domain"].to_numpy()]
        used_cells = pd.DataFrame({"row": verdicts["row"].to_numpy()[arec],
                                   "idnumber": verdicts["idnumber"].to_numpy()[arec],
                                   "domain": pd.Categorical(names, categories=DOMAINS),
                                   "GridX": allc["GridX"].to_numpy(), "GridY": allc["GridY"].to_numpy(),
                                   "distance_km": allc["distance"].to_numpy(),
                                   "weight": np.concatenate([weight, np.ones(len(chosen))]),
                                   "with_data": has_data[line[pick]]}, index=verdicts.index[arec])
        result.cells = used_cells.sort_values(["row", "distance_km"], kind="stable")
    options = _record.call_options(monthly_dir, series=False, explain=explain, jobs=jobs, weights="months", na=na,
                                   missing=choice(missing), min_coverage=min_coverage,
                                   buffer="none" if buffer is None else buffer, buffer_weights=buffer_weights,
                                   nearest="none" if nearest is None else nearest)
    attached: _run.Result = _record.attach(result, None if record is None else _record.RunRecord(record.text, options))
    return attached
