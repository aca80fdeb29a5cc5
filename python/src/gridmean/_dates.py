"""Calendar days from what users hand in as dates, with nothing guessed.

Accepted: datetime64 values (the day of each; a time of day is dropped),
time-zone-aware timestamps (the calendar day in their own time zone, as a
clock there shows it: 2001-03-01 00:30 in US/Pacific is 2001-03-01), date
and datetime objects, and text in the one unambiguous form YYYY-MM-DD.
Other text (01/03/2001, 3.1.2001, 20010301) is refused, naming the rows,
since day-first and month-first readings of it differ; so are numbers. A
missing value (None, NaN, NaT, empty text) gives NaT.
"""
import datetime
from typing import Any, Sequence

import numpy as np
import pandas as pd

_ISO = r"^\s*\d{4}-\d{2}-\d{2}\s*$"


def rows_text(rows: Sequence[int]) -> str:
    """The first ten row numbers, and how many more."""
    shown = ", ".join(str(r) for r in list(rows)[:10])
    more = len(rows) - 10
    return shown + (f" and {more} more" if more > 0 else "")


def as_days(values: Any, what: str) -> np.ndarray:
    """values as datetime64[D] by position (NaT where missing); ValueError naming `what` and the rows."""
    s = pd.Series(values).reset_index(drop=True)
    if isinstance(s.dtype, pd.DatetimeTZDtype):
        s = s.dt.tz_localize(None)
    if pd.api.types.is_datetime64_any_dtype(s):
        return np.asarray(s.to_numpy().astype("datetime64[D]"))
    if pd.api.types.is_numeric_dtype(s) or pd.api.types.is_bool_dtype(s):
        if s.isna().all():
            return np.full(len(s), np.datetime64("NaT"), dtype="datetime64[D]")
        raise ValueError(f"{what}: numbers, not dates; give dates (datetime64 values or text YYYY-MM-DD)")
    out = np.full(len(s), np.datetime64("NaT"), dtype="datetime64[D]")
    if pd.api.types.infer_dtype(s, skipna=True) in ("string", "empty"):  # text alone: no look at each value
        text = s.notna()
        missing = s.isna().to_numpy() | (s.str.strip() == "").to_numpy(dtype=bool)
    else:
        text = s.map(lambda v: isinstance(v, str))
        missing = s.isna().to_numpy() | s.map(lambda v: isinstance(v, str) and not v.strip()).to_numpy(dtype=bool)
    words = text.to_numpy(dtype=bool) & ~missing
    if words.any():
        given = s[words].astype(str).str.strip()
        iso = (given.str.len() == 10).to_numpy() & given.str.match(_ISO).to_numpy()
        parsed = pd.to_datetime(given.where(iso, None), format="%Y-%m-%d", errors="coerce")
        bad = ~iso | parsed.isna().to_numpy()
        if bad.any():
            at = np.flatnonzero(words)[bad]
            raise ValueError(
                f"{what}: text that is not a date YYYY-MM-DD in rows {rows_text(at.tolist())} (positions from 0; "
                f"first {given.to_numpy()[bad][0]!r}); day-first or month-first text is not guessed: convert it "
                "with pandas.to_datetime(..., format='%d/%m/%Y') (or the format it has) first")
        out[words] = parsed.to_numpy().astype("datetime64[D]")
    others = ~words & ~missing
    if others.any():
        kept = s[others]
        fit = kept.map(lambda v: isinstance(v, (datetime.date, np.datetime64, pd.Timestamp))).to_numpy(dtype=bool)
        if not fit.all():
            at = np.flatnonzero(others)[~fit]
            raise ValueError(f"{what}: values that are not dates in rows {rows_text(at.tolist())} (positions from "
                             f"0; first {kept.to_numpy()[~fit][0]!r})")
        stamps = [pd.Timestamp(v) for v in kept]
        out[others] = np.array([t.tz_localize(None) if t.tzinfo is not None else t for t in stamps],
                               dtype="datetime64[ns]").astype("datetime64[D]")
    return out


__all__ = ["as_days", "rows_text"]
