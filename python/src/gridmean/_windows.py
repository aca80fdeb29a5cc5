"""The windows analysts ask for: pregnancies, day weighting, residential histories.

The same helpers, under the same names and with the same results, are in
the R package (r/R/windows.R).

Day weighting works from the series values, which gridmean writes with three
significant digits: each is within 0.05 % to 0.5 % of the monthly value (half
a unit of the third digit), so a day-weighted mean is within 0.5 % of the
largest monthly value of its window of the mean of the exact values, and is
good to about three significant digits, like gridmean's own means.
"""
import os
import warnings
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from . import _missing, _outputs, _run
from ._dates import as_days, rows_text
from ._errors import GridmeanWarning
from ._names import YEARS, monthly_file_names

WINDOW_NAMES = ("pregnancy", "trimester1", "trimester2", "trimester3")
FIRST_DAY = np.datetime64(f"{YEARS[0]}-01-01", "D")
LAST_DAY = np.datetime64(f"{YEARS[-1]}-12-31", "D")
# Gestation lengths (weeks, from the first day of week 1 to birth) taken as plausible.
PLAUSIBLE_WEEKS = (20, 45)


def _days(values: Any, what: str = "dates") -> np.ndarray:
    """Dates as datetime64[D] (NaT where missing), by position; text other than YYYY-MM-DD refused."""
    return as_days(values, what)


def pregnancy(birth: Sequence, conception: Optional[Sequence] = None, gestation_weeks: Optional[Sequence] = None,
              trimester_weeks: Tuple[float, float] = (13, 27),
              plausible_weeks: Tuple[float, float] = PLAUSIBLE_WEEKS) -> pd.DataFrame:
    """The whole pregnancy and its trimesters as windows, four rows per input row.

    Parameters:
        birth: the dates of birth; the birth day is the last day of the
            pregnancy and of its last trimester.
        conception: the first day of week 1 of the pregnancy; or else
        gestation_weeks: the gestational age at birth in weeks (weeks 1 to
            the last begin that many weeks, 7 days each, before birth).
        trimester_weeks: the last week of the first and of the second
            trimester: by default (13, 27), trimesters of weeks 1-13, 14-27
            and 28 to birth.
        plausible_weeks: the shortest and longest pregnancy taken, in
            weeks from the first day of week 1 to birth (default 20 to 45):
            a pregnancy outside them (a conception after birth, gestational
            ages given in days) is a ValueError naming its rows.

    Dates are datetime64 values or text YYYY-MM-DD; other text is refused
    rather than guessed at (see the guide on dates and time zones).
    Returns a frame with, per input row in order, the windows "pregnancy",
    "trimester1", "trimester2", "trimester3": row (the input position),
    window, start, end and the window columns of windows(); its index
    repeats the input's (the index of birth, where a Series). A trimester
    that the birth comes before (a birth in week 20 has no third) has no
    dates, as has every window of a row without birth or start: run() passes
    such rows through as missing_window.
    """
    if (conception is None) == (gestation_weeks is None):
        raise ValueError("give either conception or gestation_weeks")
    index = birth.index if isinstance(birth, pd.Series) else pd.RangeIndex(len(birth))
    end = _days(birth, "birth")
    if conception is not None:
        start = _days(conception, "conception")
    else:
        weeks = pd.to_numeric(pd.Series(gestation_weeks).reset_index(drop=True), errors="coerce").to_numpy(float)
        offset = np.rint(weeks * 7)
        start = np.where(np.isnan(offset), np.datetime64("NaT"),
                         end - np.nan_to_num(offset).astype("timedelta64[D]"))
    if len(start) != len(end):
        raise ValueError("birth and conception (or gestation_weeks) must have the same length")
    length = (end - start).astype("timedelta64[D]").astype(np.float64)
    length[np.isnat(end) | np.isnat(start)] = np.nan
    short, long = 7 * plausible_weeks[0], 7 * plausible_weeks[1]
    implausible = ~np.isnan(length) & ((length < short) | (length > long))
    if implausible.any():
        at = np.flatnonzero(implausible)
        given = "conception" if conception is not None else "gestation_weeks"
        raise ValueError(
            f"pregnancies outside {plausible_weeks[0]:g} to {plausible_weeks[1]:g} weeks from {given} to birth in "
            f"rows {rows_text(at.tolist())} (positions from 0; the first lasts {length[at[0]] / 7:g} weeks): "
            f"check {given} (a conception after birth, weeks given in days?), or widen plausible_weeks")
    w1, w2 = trimester_weeks
    starts = [start, start, start + np.timedelta64(int(7 * w1), "D"), start + np.timedelta64(int(7 * w2), "D")]
    ends = [end, np.minimum(start + np.timedelta64(int(7 * w1) - 1, "D"), end),
            np.minimum(start + np.timedelta64(int(7 * w2) - 1, "D"), end), end]
    n = len(end)
    s = np.stack(starts, axis=1).ravel()
    e = np.stack(ends, axis=1).ravel()
    empty = ~(s <= e)  # NaT compares False
    s = np.where(empty, np.datetime64("NaT"), s)
    e = np.where(empty, np.datetime64("NaT"), e)
    frame = pd.DataFrame({"row": np.repeat(np.arange(n), 4), "window": np.tile(WINDOW_NAMES, n),
                          "start": pd.to_datetime(s), "end": pd.to_datetime(e)},
                         index=index[np.repeat(np.arange(n), 4)])
    return pd.concat([frame, _run.windows(frame["start"], frame["end"])], axis=1)


def day_weighted(records: _run.Records, monthly_dir: Any, series: bool = False, explain: bool = True, jobs: int = 1,
                 program: Any = None, na: str = "pass", missing: Optional[str] = None,
                 min_coverage: float = 0.0) -> _run.Result:
    """run(records, ..., weights="days"): each month weighted by the days of the window in it.

    Parameters:
        records: as for run(), with the window given by the date columns
            start and end (first and last day, both counted) in place of
            the window columns, which are made from them (windows()).
        monthly_dir, series, explain, jobs, program, na, missing,
            min_coverage: as for run().

    The summary's value columns hold the day-weighted means, computed from
    the series values (see the module's note on their precision),
    days_in_period the days of the window inside 2000-2002 they weigh and
    days_with_data those of them in months with data. With missing="zero"
    a month without data counts 0.0, as in gridmean's own means; with
    "omit" its days are left out. Below min_coverage (days_with_data /
    days_in_period) the means are NaN. The series (with series=True) gain
    the column days, each month's weight.
    """
    _missing.check_missing(missing, min_coverage)
    given, missing = missing, _missing.choice(missing)
    if isinstance(records, (str, os.PathLike)):
        records = pd.read_csv(records, skipinitialspace=True)
    lacking = [c for c in ("start", "end") if c not in records.columns]
    if lacking:
        raise ValueError('weights="days" needs the date columns start and end; records lack ' + ", ".join(lacking))
    start, end = _days(records["start"], "records column 'start'"), _days(records["end"], "records column 'end'")
    frame = records.drop(columns=[c for c in _run._table.WINDOW if c in records.columns])
    frame = pd.concat([frame, _run.windows(records["start"], records["end"])], axis=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", GridmeanWarning)
        result = _run.run_months(frame, monthly_dir, series=True, explain=explain, jobs=jobs, program=program, na=na)
    result, zeros = _weigh(result, start, end, series, missing, min_coverage)
    _missing.warn_zero(zeros, len(result.summary), "means", given)
    return result


def _weigh(result: _run.Result, start: np.ndarray, end: np.ndarray, keep_series: bool, missing: str,
           min_coverage: float) -> Tuple[_run.Result, int]:
    s = result.series
    assert s is not None  # day weights are always asked with the series
    row = s["row"].to_numpy(dtype=np.int64)
    days = month_days(start[row], end[row], s["year"].to_numpy(), s["month"].to_numpy())
    s = s.assign(days=days)
    summary = result.summary.copy()
    values = list(s["column"].cat.categories)
    position = pd.Series(np.arange(len(summary)), index=summary["row"].to_numpy())
    at = position.reindex(row).to_numpy()
    codes = s["column"].cat.codes.to_numpy()
    value = s["value"].to_numpy()
    first = codes == 0
    total = np.bincount(at[first], weights=days[first], minlength=len(summary))
    with_data = np.bincount(at[first], weights=(days * (value != 0))[first], minlength=len(summary))
    means = np.zeros(len(summary))
    for k, name in enumerate(values):
        pick = codes == k
        weighted = np.bincount(at[pick], weights=(value * days)[pick], minlength=len(summary))
        means = _missing.weighed(total, with_data, weighted, missing, min_coverage)
        summary[name] = means
    if values:
        where = summary.columns.get_loc(values[0])
        summary.insert(where, "days_in_period", total.astype(np.int64))
        summary.insert(where + 1, "days_with_data", with_data.astype(np.int64))
    result.summary = summary
    result.series = s if keep_series else None
    return result, _missing.counted_as_zero(total, with_data, means, missing)


# What a window's exposure stands on, or why it has none (history()'s verdict).
VERDICTS = ("located", "no_window", "window_outside_period", "no_segment", "missing_place", "outside_domains",
            "no_data_cell", "no_data", "below_coverage", "not_located")
# Segment outcomes by the day column that counts them.
_OUTCOME_DAYS = (("days_missing_place", ("missing_place",)),
                 ("days_outside_domains", ("outside_domains", "outside_cells")),
                 ("days_no_data_cell", ("no_data_cell",)))


def _history_checks(segments: pd.DataFrame, windows: pd.DataFrame) -> Tuple[np.ndarray, ...]:
    """The segments' and windows' days, checked; ValueError naming the table, column, rows and the fix."""
    for frame, name in ((segments, "segments"), (windows, "windows")):
        if not isinstance(frame, pd.DataFrame):
            raise TypeError(f"{name} must be a pandas DataFrame")
        lacking = [c for c in ("idnumber", "start", "end") if c not in frame.columns]
        if lacking:
            raise ValueError(f"{name} lack the column(s) " + ", ".join(lacking) + "; history() needs idnumber, "
                             "start and end in both tables and a place in segments (latitude and longitude, or "
                             "GridX, GridY and which.bb)")
    ss = _days(segments["start"], "segments column 'start'")
    se = _days(segments["end"], "segments column 'end'")
    for column, d in (("start", ss), ("end", se)):
        if np.isnat(d).any():
            raise ValueError(f"segments column {column!r}: missing dates in rows "
                             f"{rows_text(np.flatnonzero(np.isnat(d)).tolist())} (positions from 0): give every "
                             "segment its first and last day, or leave the segment out")
    reversed_ = se < ss
    if reversed_.any():
        raise ValueError(f"segments: end before start in rows {rows_text(np.flatnonzero(reversed_).tolist())} "
                         "(positions from 0): swap or correct those dates")
    ws = _days(windows["start"], "windows column 'start'")
    we = _days(windows["end"], "windows column 'end'")
    if (we < ws).any():
        raise ValueError(f"windows: end before start in rows {rows_text(np.flatnonzero(we < ws).tolist())} "
                         "(positions from 0): swap or correct those dates")
    ids = segments["idnumber"].to_numpy()
    order = np.lexsort((ss, pd.factorize(ids)[0]))
    same = ids[order][1:] == ids[order][:-1]
    overlap = np.flatnonzero(same & (ss[order][1:] <= se[order][:-1]))
    if len(overlap):
        pairs = [f"{order[k]} and {order[k + 1]}" for k in overlap[:5]]
        raise ValueError(f"segments of one person overlap: rows {'; '.join(pairs)}"
                         f"{f' and {len(overlap) - 5} more pairs' if len(overlap) > 5 else ''} (positions from 0; "
                         f"idnumber {ids[order[overlap[0]]]!r}): a day at two addresses would count twice; end "
                         "each segment the day before the next one starts")
    return ss, se, ws, we


def _swapped_places(seg: pd.DataFrame) -> None:
    """A warning naming the segments whose latitude lies beyond 90 degrees: no place on Earth, most often swapped."""
    if "latitude" not in seg.columns:
        return
    lat = pd.to_numeric(seg["latitude"], errors="coerce").to_numpy(dtype=np.float64)
    beyond = np.flatnonzero(np.abs(np.nan_to_num(lat)) > 90)
    if len(beyond):
        warnings.warn(f"gridmean: segments rows {rows_text(beyond.tolist())} (positions from 0): latitude beyond 90 "
                      "degrees: latitude and longitude swapped? Their days count as outside the domains",
                      GridmeanWarning, stacklevel=3)


def value_names(monthly_dir: Any) -> list:
    """The value columns of the monthly files, from the header of the first."""
    with open(os.path.join(monthly_dir, monthly_file_names()[0]), encoding="utf-8", errors="replace") as f:
        header = f.readline()
    return [n.strip() for n in header.split(",")[2:] if n.strip()]


def history(segments: pd.DataFrame, windows: pd.DataFrame, monthly_dir: Any, explain: bool = True, jobs: int = 1,
            program: Any = None, missing: Optional[str] = None, min_coverage: float = 0.0) -> pd.DataFrame:
    """One exposure per person and window from residential histories, weighted by days at each address.

    Parameters:
        segments: the address segments, one row each: idnumber (numbers,
            text, any values), the place (latitude and longitude, or GridX,
            GridY and which.bb), start and end (first and last day at the
            address, both counted). One person's segments must not overlap
            (a ValueError names the rows); days between them are gaps.
        windows: the windows asked for: idnumber, start, end (and any other
            columns, which are ignored); a window without dates gets the
            verdict no_window.
        monthly_dir, explain, jobs, program: as for run().
        missing, min_coverage: as for run(), over the window's days inside
            2000-2002: days at no address, at an address without a place or
            outside the domains count as days without data.

    Each window is cut into the pieces spent at each address; a piece is
    weighted by its days in each month, so that the month of a move is
    shared between the two addresses by their days, not counted twice.
    Returns per window row (in order, the windows' index kept): row (its
    position), idnumber, days_asked (the window's days), days_in_period
    (its days inside 2000-2002 at a located address), days_with_data (of
    those, the days in months with data), months_without_data (pieces'
    months without data, a month counted once per address it is shared
    by), the days of the window outside 2000-2002 and, inside it, the days
    at no segment, at segments without a place, outside the domains and on
    cells without data (days_outside_period, days_no_segment,
    days_missing_place, days_outside_domains, days_no_data_cell; the last
    two NA with explain=False), the verdict (located where the means stand
    on some day, else why not) and one column per value column: the
    day-weighted mean, NaN where there is none.
    """
    _missing.check_missing(missing, min_coverage)
    given, missing = missing, _missing.choice(missing)
    ss, se, ws, we = _history_checks(segments, windows)
    monthly = _run.check_monthly(monthly_dir)
    seg = segments.reset_index(drop=True).drop(columns=["start", "end"])
    probe = seg.assign(**{c: 2000 for c in _run._table.WINDOW})
    _run._table.check_records(probe, "pass", table="segments", needs=(
        "history() needs idnumber, start and end in both tables and a place in segments (latitude and "
        "longitude, or GridX, GridY and which.bb)"))
    _swapped_places(seg)
    n = len(windows)
    seg = seg.assign(_ss=ss, _se=se, _segment=np.arange(len(seg)))
    win = pd.DataFrame({"idnumber": windows["idnumber"].to_numpy(), "_window": np.arange(n), "_ws": ws, "_we": we})
    pieces = win.merge(seg, on="idnumber", how="inner", sort=False)
    # Pieces inside the period alone: nothing outside it has data.
    pieces["start"] = np.maximum(np.maximum(pieces["_ws"].to_numpy(), pieces["_ss"].to_numpy()), FIRST_DAY)
    pieces["end"] = np.minimum(np.minimum(pieces["_we"].to_numpy(), pieces["_se"].to_numpy()), LAST_DAY)
    pieces = pieces[pieces["start"] <= pieces["end"]].sort_values(["_window", "_ss"], kind="stable")
    pieces = pieces.reset_index(drop=True)
    asked = (we - ws).astype("timedelta64[D]").astype(np.float64) + 1
    asked[np.isnat(ws) | np.isnat(we)] = np.nan
    inside = np.clip((np.minimum(we, LAST_DAY) - np.maximum(ws, FIRST_DAY)).astype("timedelta64[D]")
                     .astype(np.float64) + 1, 0, None)
    inside[np.isnan(asked)] = 0
    values = value_names(monthly)
    located: np.ndarray = np.zeros(n)
    with_data: np.ndarray = np.zeros(n)
    without: np.ndarray = np.zeros(n)
    sums: Dict[str, np.ndarray] = {name: np.zeros(n) for name in values}
    piece_days = ((pieces["end"] - pieces["start"]).dt.days + 1).to_numpy(dtype=np.float64)
    window_of_piece = pieces["_window"].to_numpy()
    covered = np.bincount(window_of_piece, weights=piece_days, minlength=n)
    counts = {}
    if len(pieces):
        # One record per segment, over the days of all its pieces: each
        # (cell, month) is read once, however many windows share it.
        segment_of = pieces["_segment"].to_numpy()
        used, record_of = np.unique(segment_of, return_inverse=True)
        span_start = pd.Series(pieces["start"].to_numpy()).groupby(record_of).min().to_numpy()
        span_end = pd.Series(pieces["end"].to_numpy()).groupby(record_of).max().to_numpy()
        place = [c for c in seg.columns if c in _run._table.BY_PLACE + _run._table.BY_CELL]
        records = pd.concat([pd.DataFrame({"idnumber": np.arange(len(used))}),
                             seg.iloc[used][place].reset_index(drop=True),
                             _run.windows(pd.Series(span_start), pd.Series(span_end))], axis=1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", GridmeanWarning)
            result = _run.run_months(records, monthly, series=True, explain=explain, jobs=jobs, program=program,
                                     missing="zero")
        s = result.series
        assert s is not None  # asked for above
        values = list(s["column"].cat.categories) or values
        # The value of record r in month m of the period, per column (NaN: not located).
        months = 12 * len(YEARS)
        grid = np.full((len(values), len(used), months), np.nan)
        grid[s["column"].cat.codes.to_numpy(), s["row"].to_numpy(),
             (s["year"].to_numpy() - YEARS[0]) * 12 + s["month"].to_numpy() - 1] = s["value"].to_numpy()
        # Every piece cut into its months.
        ps, pe = pieces["start"].to_numpy().astype("datetime64[D]"), pieces["end"].to_numpy().astype("datetime64[D]")
        m0 = ps.astype("datetime64[M]").astype(np.int64) - (YEARS[0] - 1970) * 12
        m1 = pe.astype("datetime64[M]").astype(np.int64) - (YEARS[0] - 1970) * 12
        count = m1 - m0 + 1
        piece = np.repeat(np.arange(len(pieces)), count)
        month = m0[piece] + np.arange(len(piece)) - np.repeat(np.cumsum(count) - count, count)
        days = month_days(ps[piece], pe[piece], YEARS[0] + month // 12, month % 12 + 1).astype(np.float64)
        window_of = window_of_piece[piece]
        rec = record_of[piece]
        first = grid[0, rec, month]
        here = ~np.isnan(first)
        located = np.bincount(window_of[here], weights=days[here], minlength=n)
        filled = here & (first != 0)
        with_data = np.bincount(window_of[filled], weights=days[filled], minlength=n)
        without = np.bincount(window_of, weights=(here & (first == 0)).astype(np.float64), minlength=n)
        for k, name in enumerate(values):
            v = grid[k, rec, month]
            sums[name] = np.bincount(window_of[here], weights=(v * days)[here], minlength=n)
        if result.verdicts is not None:
            by_record = np.empty(len(used), dtype=object)
            by_record[result.verdicts["row"].to_numpy()] = result.verdicts["outcome"].astype(str).to_numpy()
            outcome = by_record[record_of]
            for column, names in _OUTCOME_DAYS:
                pick = np.isin(outcome, names)
                counts[column] = np.bincount(window_of_piece[pick], weights=piece_days[pick], minlength=n)
    if "days_missing_place" not in counts:
        no_place = pieces[[c for c in ("latitude", "longitude", "GridX", "GridY", "which.bb")
                           if c in pieces.columns]].isna().any(axis=1).to_numpy()
        counts["days_missing_place"] = np.bincount(window_of_piece[no_place], weights=piece_days[no_place],
                                                   minlength=n)
    out = pd.DataFrame({"row": np.arange(n), "idnumber": windows["idnumber"].to_numpy(),
                        "days_asked": _outputs.nullable_integers(asked),
                        "days_in_period": located.astype(np.int64), "days_with_data": with_data.astype(np.int64),
                        "months_without_data": _outputs.nullable_integers(without),
                        "days_outside_period": _outputs.nullable_integers(np.where(np.isnan(asked), np.nan,
                                                                                   asked - inside)),
                        "days_no_segment": (inside - covered).astype(np.int64)}, index=windows.index)
    for column, _ in _OUTCOME_DAYS:
        out[column] = (_outputs.nullable_integers(counts[column]) if column in counts
                       else _outputs.missing_integers(n))
    means = np.full(n, np.nan)
    for name in values:
        # Days at no located address count as days without data against the threshold.
        means = _missing.weighed(located, with_data, sums[name], missing, 0.0)
        means[~(with_data >= float(min_coverage) * inside) | (inside == 0)] = np.nan
        out[name] = means
    out.insert(out.columns.get_loc("days_missing_place") + 3, "verdict",
               _verdicts(out, means, inside, asked, located, with_data, min_coverage, explain))
    zeros = _missing.counted_as_zero(located, with_data, means, missing)
    _missing.warn_zero(zeros, n, "windows", given)
    return out


def _verdicts(out: pd.DataFrame, means: np.ndarray, inside: np.ndarray, asked: np.ndarray, located: np.ndarray,
              with_data: np.ndarray, min_coverage: float, explain: bool) -> pd.Categorical:
    """Per window: located, or the first reason that holds why it has no means."""
    n = len(out)
    v = np.full(n, "located", dtype=object)
    none = np.isnan(means)
    lost = {c: out[c].to_numpy(dtype=np.float64, na_value=0) for c, _ in _OUTCOME_DAYS}
    biggest = np.argmax(np.stack([lost[c] for c, _ in _OUTCOME_DAYS]), axis=0) if n else np.zeros(0, int)
    cause = np.array(["missing_place", "outside_domains", "no_data_cell"], dtype=object)[biggest]
    cause[sum(lost.values()) == 0] = "not_located"
    if not explain:
        cause = np.where(lost["days_missing_place"] > 0, "missing_place", "not_located")
    rules = [
        (np.isnan(asked), "no_window"),
        (inside == 0, "window_outside_period"),
        (out["days_no_segment"].to_numpy() == inside, "no_segment"),
        (located == 0, None),
        (with_data == 0, "no_data"),
        (np.ones(n, dtype=bool), "below_coverage"),
    ]
    left = none.copy()
    for mask, name in rules:
        pick = left & mask
        v[pick] = cause[pick] if name is None else name
        left &= ~mask
    return pd.Categorical(v, categories=list(VERDICTS))


def month_days(start: np.ndarray, end: np.ndarray, year: np.ndarray, month: np.ndarray) -> np.ndarray:
    """Days of the window start..end (both days included) that lie in the month year-month."""
    first = (year - 1970) * 12 + (month - 1)
    m0 = np.asarray(first, dtype="int64").astype("datetime64[M]").astype("datetime64[D]")
    m1 = (np.asarray(first, dtype="int64") + 1).astype("datetime64[M]").astype("datetime64[D]") - 1
    d = (np.minimum(end, m1) - np.maximum(start, m0)).astype("timedelta64[D]").astype(np.int64) + 1
    return np.asarray(np.maximum(d, 0))


__all__ = ["pregnancy", "history", "day_weighted", "month_days"]
