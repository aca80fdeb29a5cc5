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
from typing import Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from . import _outputs, _run
from ._names import YEARS

WINDOW_NAMES = ("pregnancy", "trimester1", "trimester2", "trimester3")
FIRST_DAY = np.datetime64(f"{YEARS[0]}-01-01", "D")
LAST_DAY = np.datetime64(f"{YEARS[-1]}-12-31", "D")


def _days(values) -> np.ndarray:
    """Dates as datetime64[D] (NaT where missing), by position."""
    return pd.to_datetime(pd.Series(values).reset_index(drop=True)).to_numpy().astype("datetime64[D]")


def pregnancy(birth: Sequence, conception: Optional[Sequence] = None, gestation_weeks: Optional[Sequence] = None,
              trimester_weeks: Tuple[float, float] = (13, 27)) -> pd.DataFrame:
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
    end = _days(birth)
    if conception is not None:
        start = _days(conception)
    else:
        weeks = pd.to_numeric(pd.Series(gestation_weeks).reset_index(drop=True), errors="coerce").to_numpy(float)
        offset = np.rint(weeks * 7)
        start = np.where(np.isnan(offset), np.datetime64("NaT"),
                         end - np.nan_to_num(offset).astype("timedelta64[D]"))
    if len(start) != len(end):
        raise ValueError("birth and conception (or gestation_weeks) must have the same length")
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


def month_days(start, end, year, month) -> np.ndarray:
    """Days of the window start..end (both days included) that lie in the month year-month."""
    first = (year - 1970) * 12 + (month - 1)
    m0 = np.asarray(first, dtype="int64").astype("datetime64[M]").astype("datetime64[D]")
    m1 = (np.asarray(first, dtype="int64") + 1).astype("datetime64[M]").astype("datetime64[D]") - 1
    d = (np.minimum(end, m1) - np.maximum(start, m0)).astype("timedelta64[D]").astype(np.int64) + 1
    return np.maximum(d, 0)


def day_weighted(records: _run.Records, monthly_dir, series: bool = False, explain: bool = True, jobs: int = 1,
                 program=None, na: str = "pass") -> _run.Result:
    """run(records, ..., weights="days"): each month weighted by the days of the window in it.

    Parameters:
        records: as for run(), with the window given by the date columns
            start and end (first and last day, both counted) in place of
            the window columns, which are made from them (windows()).
        monthly_dir, series, explain, jobs, program, na: as for run().

    The summary's value columns hold the day-weighted means, computed from
    the series values (see the module's note on their precision), and
    days_in_period the days of the window inside 2000-2002 they weigh; a
    month without data counts 0.0, as in gridmean's own means. The series
    (with series=True) gain the column days, each month's weight.
    """
    if isinstance(records, (str, os.PathLike)):
        records = pd.read_csv(records, skipinitialspace=True)
    lacking = [c for c in ("start", "end") if c not in records.columns]
    if lacking:
        raise ValueError('weights="days" needs the date columns start and end; records lack ' + ", ".join(lacking))
    frame = records.drop(columns=[c for c in _run._table.WINDOW if c in records.columns])
    frame = pd.concat([frame, _run.windows(records["start"], records["end"])], axis=1)
    result = _run.run_months(frame, monthly_dir, series=True, explain=explain, jobs=jobs, program=program, na=na)
    return _weigh(result, _days(records["start"]), _days(records["end"]), series)


def _weigh(result, start, end, keep_series):
    s = result.series
    row = s["row"].to_numpy(dtype=np.int64)
    days = month_days(start[row], end[row], s["year"].to_numpy(), s["month"].to_numpy())
    s = s.assign(days=days)
    summary = result.summary.copy()
    values = list(s["column"].cat.categories)
    position = pd.Series(np.arange(len(summary)), index=summary["row"].to_numpy())
    at = position.reindex(row).to_numpy()
    for k, name in enumerate(values):
        pick = (s["column"].cat.codes.to_numpy() == k)
        weighted = np.bincount(at[pick], weights=(s["value"].to_numpy() * days)[pick], minlength=len(summary))
        total = np.bincount(at[pick], weights=days[pick], minlength=len(summary))
        with np.errstate(invalid="ignore", divide="ignore"):
            summary[name] = weighted / total
        if k == 0:
            summary.insert(summary.columns.get_loc(values[0]), "days_in_period", total.astype(np.int64))
    result.summary = summary
    result.series = s if keep_series else None
    return result


def history(segments: pd.DataFrame, windows: pd.DataFrame, monthly_dir, explain: bool = True, jobs: int = 1,
            program=None) -> pd.DataFrame:
    """One exposure per person and window from residential histories, weighted by days at each address.

    Parameters:
        segments: the address segments, one row each: idnumber, the place
            (latitude and longitude, or GridX, GridY and which.bb), start
            and end (first and last day at the address, both counted).
        windows: the windows asked for: idnumber, start, end (and any other
            columns, which are ignored).
        monthly_dir, explain, jobs, program: as for run().

    Each window is cut into the pieces spent at each address; a piece is
    weighted by its days in each month, so that the month of a move is
    shared between the two addresses by their days, not counted twice.
    Returns per window row (in order, the windows' index kept): row (its
    position), idnumber, days_asked (the window's days), days_in_period
    (its days inside 2000-2002 at a located address: the days the exposure
    stands on), months_without_data (pieces' months without data, a month
    counted once per address it is shared by), and one column per value
    column: the day-weighted mean, NaN where no day is located.
    """
    for frame, name in ((segments, "segments"), (windows, "windows")):
        lacking = [c for c in ("idnumber", "start", "end") if c not in frame.columns]
        if lacking:
            raise ValueError(f"{name} lack the column(s) " + ", ".join(lacking))
    seg = segments.reset_index(drop=True).assign(_segment=np.arange(len(segments)))
    win = pd.DataFrame({"idnumber": windows["idnumber"].to_numpy(), "_window": np.arange(len(windows)),
                        "_ws": _days(windows["start"]), "_we": _days(windows["end"])})
    seg["_ss"], seg["_se"] = _days(segments["start"]), _days(segments["end"])
    pieces = win.merge(seg, on="idnumber", how="inner", sort=False)
    pieces["start"] = np.maximum(pieces["_ws"].to_numpy(), pieces["_ss"].to_numpy())
    pieces["end"] = np.minimum(pieces["_we"].to_numpy(), pieces["_se"].to_numpy())
    pieces = pieces[pieces["start"] <= pieces["end"]].sort_values(["_window", "_ss"], kind="stable")
    pieces = pieces.reset_index(drop=True)
    values = []
    out = pd.DataFrame({"row": np.arange(len(windows)), "idnumber": windows["idnumber"].to_numpy(),
                        "days_asked": ((win["_we"] - win["_ws"]).dt.days + 1).astype("Int64").to_numpy()},
                       index=windows.index)
    located = np.zeros(len(windows), dtype=np.int64)
    without = np.zeros(len(windows), dtype=np.int64)
    if len(pieces):
        result = day_weighted(pieces.drop(columns=["_ws", "_we", "_ss", "_se"]), monthly_dir, series=True,
                              explain=explain, jobs=jobs, program=program)
        s = result.series
        window_of = pieces["_window"].to_numpy()[s["row"].to_numpy()]
        values = list(s["column"].cat.categories)
        first = s["column"].cat.codes.to_numpy() == 0
        located = np.bincount(window_of[first], weights=s["days"].to_numpy()[first],
                              minlength=len(windows)).astype(np.int64)
        summary = result.summary
        if summary["months_without_data"].notna().all():
            without = np.bincount(pieces["_window"].to_numpy()[summary["row"].to_numpy()],
                                  weights=summary["months_without_data"].to_numpy(dtype=np.float64),
                                  minlength=len(windows)).astype(np.int64)
        else:
            without = None
        for k, name in enumerate(values):
            pick = s["column"].cat.codes.to_numpy() == k
            num = np.bincount(window_of[pick], weights=(s["value"].to_numpy() * s["days"].to_numpy())[pick],
                              minlength=len(windows))
            den = np.bincount(window_of[pick], weights=s["days"].to_numpy()[pick], minlength=len(windows))
            with np.errstate(invalid="ignore", divide="ignore"):
                out[name] = num / den
    out.insert(3, "days_in_period", located)
    out.insert(4, "months_without_data", pd.array(without, dtype="Int64") if without is not None
               else _outputs.missing_integers(len(windows)))
    return out


__all__ = ["pregnancy", "history", "day_weighted", "month_days"]
