"""The record table handed to the programs: checks and a fast CSV writer.

The checks are about types only (a column missing, a value that is not a
number, a missing value); everything gridmean itself judges (dates, domains,
places) is left to it. The table is written with the row number as the
identifier, so that every output row names the input row it came from; the
caller maps the numbers back to the user's identifiers.
"""
import os
from typing import Any, Iterator, List, Optional, Tuple

import numpy as np
import pandas as pd

WINDOW = ("year.in", "month.in", "year.out", "month.out")
BY_PLACE = ("latitude", "longitude")
BY_CELL = ("GridX", "GridY", "which.bb")
INT32 = (-2147483648, 2147483647)

# Rows formatted at a time: bounds the memory of the byte matrices.
CHUNK = 1 << 16


# The verdicts of rows that are not given to the programs (na="pass").
MISSING_PLACE = "missing_place"
MISSING_WINDOW = "missing_window"


class Records:
    """The checked columns of a record table, as numpy arrays.

    n: the input's row count; index: its index (kept on every frame
    returned); ids: the user's identifiers by input position; rows: the
    input positions (from 0) of the rows written, in order, each written
    with the identifier position + 1; passed: (positions, outcomes) of the
    rows left out for a missing place or window; columns: [(name, kind,
    values of the rows written)], kind "int", "real" or "word".
    """

    def __init__(self, n: int, index: pd.Index, by_place: bool, ids: np.ndarray, rows: np.ndarray,
                 passed: Tuple[np.ndarray, np.ndarray], columns: List[Tuple[str, str, np.ndarray]]) -> None:
        self.n = n
        self.index = index
        self.by_place = by_place
        self.ids = ids
        self.rows = rows
        self.passed = passed
        self.columns = columns


def _rows_text(rows: List[int]) -> str:
    shown = ", ".join(str(r) for r in rows[:10])
    more = len(rows) - 10
    return shown + (f" and {more} more" if more > 0 else "")


def _bad(column: str, what: str, mask: np.ndarray) -> str:
    rows = np.flatnonzero(mask).tolist()
    return (f"column {column!r}: {what} in rows {_rows_text(rows)} "
            f"(positions from 0)")


def _numbers(frame: pd.DataFrame, column: str, problems: List[str],
             gaps: Optional[np.ndarray] = None) -> Optional[np.ndarray]:
    """The column as float64 or int64 values; problems are appended.

    gaps, where given, is a boolean array that takes the missing values
    (NA, empty text) instead of their being a problem; they read as 0.
    """
    s = frame[column]
    if pd.api.types.is_bool_dtype(s):
        problems.append(f"column {column!r}: holds true/false values, not numbers")
        return None
    if pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_complex_dtype(s):
        missing = s.isna().to_numpy()
        if missing.any():
            if gaps is None:
                problems.append(_bad(column, "missing values (NA)", missing))
                return None
            gaps |= missing
            s = s.fillna(0)
        if pd.api.types.is_integer_dtype(s):
            return np.asarray(s.to_numpy(dtype=np.int64))
        return np.asarray(s.to_numpy(dtype=np.float64))
    # Text: numbers written as text are read; anything else is refused.
    text = s.astype("string")
    missing = (text.isna() | (text.str.strip() == "")).to_numpy(dtype=bool)
    values = pd.to_numeric(text.where(~text.isna(), None), errors="coerce")
    bad = values.isna().to_numpy() & ~missing
    if missing.any() and gaps is not None:
        gaps |= missing
        values = values.fillna(0)
    elif missing.any():
        problems.append(_bad(column, "missing values (NA or empty)", missing))
    if bad.any():
        problems.append(_bad(column, "values that are not numbers", bad))
    if (missing.any() and gaps is None) or bad.any():
        return None
    if pd.api.types.is_integer_dtype(values):
        return np.asarray(values.to_numpy(dtype=np.int64))
    return np.asarray(values.to_numpy(dtype=np.float64))


def _integers(frame: pd.DataFrame, column: str, problems: List[str],
              gaps: Optional[np.ndarray] = None) -> Optional[np.ndarray]:
    v = _numbers(frame, column, problems, gaps)
    if v is None:
        return None
    if v.dtype.kind == "f":
        finite = np.isfinite(v)
        whole = finite & (np.floor(np.where(finite, v, 0)) == v)
        if not whole.all():
            problems.append(_bad(column, "values that are not whole numbers", ~whole))
            return None
        inside = (v >= INT32[0]) & (v <= INT32[1])
    else:
        inside = (v >= INT32[0]) & (v <= INT32[1])
    if not inside.all():
        problems.append(_bad(column, "values outside -2147483648..2147483647", ~inside))
        return None
    return v.astype(np.int64)


def _reals(frame: pd.DataFrame, column: str, problems: List[str],
           gaps: Optional[np.ndarray] = None) -> Optional[np.ndarray]:
    v = _numbers(frame, column, problems, gaps)
    if v is None:
        return None
    v = v.astype(np.float64)
    finite = np.isfinite(v)
    if not finite.all():
        problems.append(_bad(column, "values that are not finite numbers", ~finite))
        return None
    return v


def _words(frame: pd.DataFrame, column: str, problems: List[str],
           gaps: Optional[np.ndarray] = None) -> Optional[np.ndarray]:
    s = frame[column]
    missing = s.isna().to_numpy(dtype=bool)
    text = s.astype("string").fillna("")
    missing |= (text.str.strip() == "").to_numpy(dtype=bool)
    if missing.any() and gaps is not None:
        gaps |= missing
        text = text.where(~missing, "-")
    elif missing.any():
        problems.append(_bad(column, "missing values (NA or empty)", missing))
        return None
    unfit = text.str.contains(r"[,\r\n\x00]", regex=True).to_numpy(dtype=bool)
    if unfit.any():
        problems.append(_bad(column, "values holding a comma or a line end", unfit))
        return None
    return np.asarray(text.to_numpy(dtype=object))


def _identifiers(frame: pd.DataFrame, problems: List[str]) -> Optional[np.ndarray]:
    """The user's identifiers as given: any values (numbers, text, ...), none missing.

    The programs never see them (the table is written with row numbers),
    so they come back unchanged; whole numbers are taken as int64.
    """
    s = frame["idnumber"]
    missing = s.isna().to_numpy(dtype=bool)
    if s.dtype == object or pd.api.types.is_string_dtype(s):
        missing |= s.map(lambda v: isinstance(v, str) and not v.strip()).to_numpy(dtype=bool)
    if missing.any():
        problems.append(_bad("idnumber", "missing identifiers (NA or empty)", missing))
        return None
    if pd.api.types.is_integer_dtype(s):
        return np.asarray(s.to_numpy(dtype=np.int64))
    if pd.api.types.is_float_dtype(s):
        v = np.asarray(s.to_numpy(dtype=np.float64))
        if (np.floor(v) == v).all() and (np.abs(v) < 2.0 ** 63).all():
            return v.astype(np.int64)
        return v
    return np.asarray(s.to_numpy(dtype=object))


def check_records(records: Any, na: str = "pass", table: str = "records", needs: Optional[str] = None) -> "Records":
    """Records from a DataFrame or a CSV path; ValueError naming every problem.

    na="pass": a row with a missing (NA or empty) place or window value is
    left out of the table and gets the verdict missing_place or
    missing_window (the place first); na="refuse": such values are a
    problem like any other. A missing identifier is always one. table
    names the user's table in the messages, needs (where given) the columns
    the caller needs in place of gridmean's.
    """
    if isinstance(records, (str, os.PathLike)):
        records = pd.read_csv(records, skipinitialspace=True, dtype=str, keep_default_na=False)
        records.columns = [str(c).strip() for c in records.columns]
        if "idnumber" in records.columns:
            # Identifiers read from a file are numbers where every one is a whole number, as R reads them.
            ids = pd.to_numeric(records["idnumber"].str.strip(), errors="coerce")
            if ids.notna().all() and (ids == np.floor(ids)).all():
                records = records.assign(idnumber=ids.astype(np.int64))
    if not isinstance(records, pd.DataFrame):
        raise TypeError("records must be a pandas DataFrame or the path of a CSV file")
    names = set(records.columns)
    by_place = all(c in names for c in BY_PLACE)
    # The cell columns count when all are there, or when some are and no place is.
    by_cell = not by_place and (all(c in names for c in BY_CELL) or (
        any(c in names for c in BY_CELL) and not any(c in names for c in BY_PLACE)))
    place = BY_CELL if by_cell else BY_PLACE
    needed = ("idnumber",) + place + WINDOW
    lacking = [c for c in needed if c not in names]
    if lacking:
        raise ValueError(
            f"{table} lack the column(s) " + ", ".join(lacking) + "; " + (needs or (
                "gridmean needs idnumber, either latitude and longitude or GridX, GridY and which.bb, and "
                "year.in, month.in, year.out, month.out")) + " (names as written here; check the spelling)")
    n = len(records)
    passing = na == "pass"
    no_place = np.zeros(n, dtype=bool)
    no_window = np.zeros(n, dtype=bool)
    problems: List[str] = []
    ids = _identifiers(records, problems)
    columns: List[Tuple[str, str, Optional[np.ndarray]]] = []
    for name in place + WINDOW:
        gaps = (no_window if name in WINDOW else no_place) if passing else None
        if name in BY_PLACE:
            columns.append((name, "real", _reals(records, name, problems, gaps)))
        elif name == "which.bb":
            columns.append((name, "word", _words(records, name, problems, gaps)))
        else:
            columns.append((name, "int", _integers(records, name, problems, gaps)))
    if problems:
        raise ValueError(f"{table} cannot be given to gridmean:\n  " + "\n  ".join(problems)
                         + "\n  (mend those values in " + table + ", or leave the rows out, and call again)")
    # Every value that could not be read was a problem above.
    assert ids is not None
    checked = [(name, kind, values) for name, kind, values in columns if values is not None]
    left_out = no_place | no_window
    rows = np.flatnonzero(~left_out)
    if left_out.any():
        checked = [(name, kind, values[rows]) for name, kind, values in checked]
    passed = np.flatnonzero(left_out)
    outcomes = np.where(no_place[passed], MISSING_PLACE, MISSING_WINDOW)
    return Records(n, records.index, by_place, ids, rows, (passed, outcomes), checked)


# --- the writer -------------------------------------------------------------
# Every field is laid out in a byte matrix, one line per record, right-aligned
# and padded with NUL bytes; the NULs are then dropped in one pass.

_POW10 = np.array([10**k for k in range(19)], dtype=np.int64)


def _integer_matrix(v: np.ndarray) -> np.ndarray:
    """Decimal integers, right-aligned.

    A column of few distinct values (years, months, exponents) is looked up
    in the text of its range; others are cut into digits from the right.
    """
    n = len(v)
    if n == 0:
        return np.zeros((0, 1), dtype=np.uint8)
    low, high = int(v.min()), int(v.max())
    if high - low < 4096 and n > 4 * (high - low + 1):
        table = _digits_matrix(np.arange(low, high + 1, dtype=np.int64))
        return np.asarray(table[v - low])
    return _digits_matrix(v)


def _digits_matrix(v: np.ndarray) -> np.ndarray:
    neg = v < 0
    a = np.abs(v)
    nd = np.maximum(np.searchsorted(_POW10, a, side="right"), 1)
    top = int(nd.max(initial=1))
    width = top + (1 if neg.any() else 0)
    m = np.zeros((len(v), width), dtype=np.uint8)
    for k in range(top):
        a, d = np.divmod(a, 10)
        m[:, width - 1 - k] = np.where(k < nd, 48 + d, 0)
    if neg.any():
        rows = np.flatnonzero(neg)
        m[rows, width - 1 - nd[rows]] = ord("-")
    return m


_POW10L = np.power(np.longdouble(10), np.arange(-400, 401).astype(np.longdouble))


_P10 = np.array([10.0 ** k for k in range(23)])  # exact


def _real_matrix(x: np.ndarray) -> np.ndarray:
    """Finite doubles as text that reads back as the same double.

    A value that is the double nearest to a decimal y * 10^-k of at most 15
    significant digits (as numbers read from a CSV file mostly are) is
    written so, "377749e-4": one correctly rounded division of the exact
    operands y and 10^k equals it exactly when it is. Others get 17 digits.
    """
    n = len(x)
    a = np.abs(x)
    zero = a == 0
    k = 14 - np.floor(np.log10(np.where(zero, 1.0, a))).astype(np.int64)
    usable = (k >= 0) & (k <= 22)
    p = _P10[np.clip(k, 0, 22)]
    y = np.rint(x * p)
    short = zero | (usable & (np.abs(y) < 1e15) & (y / p == x))
    if short.all():
        return _short_matrix(np.where(zero, 0, y).astype(np.int64), np.where(zero, 0, k))
    out_short = _short_matrix(y[short].astype(np.int64), np.where(zero, 0, k)[short])
    out_long = _long_matrix(x[~short])
    out = np.zeros((n, max(out_short.shape[1], out_long.shape[1])), dtype=np.uint8)
    out[short, : out_short.shape[1]] = out_short
    out[~short, : out_long.shape[1]] = out_long
    return out


def _short_matrix(y: np.ndarray, k: np.ndarray) -> np.ndarray:
    """y * 10^-k as digits and an exponent, trailing zeros of y dropped: 377749e-4, 38."""
    for step in (8, 4, 2, 1):  # min(trailing zeros, k) < 16 zeros, in binary steps
        z = (y % _POW10[step] == 0) & (y != 0) & (k >= step)
        y = np.where(z, y // _POW10[step], y)
        k = k - step * z
    digits = _integer_matrix(y)
    expo = _integer_matrix(-k)
    expo[k == 0] = 0
    letter = np.where(k == 0, 0, ord("e")).astype(np.uint8)[:, None]
    return np.hstack([digits, letter, expo])


def _long_matrix(x: np.ndarray) -> np.ndarray:
    """Finite doubles in 17 significant digits, d.ddde+x, trailing zeros dropped.

    Seventeen significant digits name every double exactly. The digits are
    those of |x| * 10^(16 - e) rounded in 80-bit arithmetic, whose error (a
    few hundredths of the last digit) stays far below what would change the
    double read back.
    """
    n = len(x)
    a = np.abs(x)
    zero = a == 0
    e = np.floor(np.log10(np.where(zero, 1.0, a))).astype(np.int64)
    al = a.astype(np.longdouble)
    for _ in range(3):  # log10 can miss by one next to a power of ten
        m = np.rint(al * _POW10L[16 - e + 400])
        up = (m >= np.longdouble(1e17)) & ~zero
        down = (m < np.longdouble(1e16)) & ~zero
        if not (up.any() or down.any()):
            break
        e = e + up - down
    mant = np.where(zero, 0, m).astype(np.int64)
    digits = np.empty((n, 17), dtype=np.uint8)  # most significant first
    for j in range(16, -1, -1):
        digits[:, j] = mant % 10
        mant //= 10
    nonzero = digits != 0
    used = np.where(nonzero.any(axis=1), 17 - np.argmax(nonzero[:, ::-1], axis=1), 1)
    # [sign][digit][.][16 digits]
    out = np.zeros((n, 19), dtype=np.uint8)
    out[:, 0] = np.where(np.signbit(x) & ~zero, ord("-"), 0)
    out[:, 1] = digits[:, 0] + 48
    out[:, 2] = np.where(used > 1, ord("."), 0)
    out[:, 3:] = np.where(np.arange(1, 17)[None, :] < used[:, None], digits[:, 1:] + 48, 0)
    if n and zero.all():
        return out
    expo = _integer_matrix(np.where(zero, 0, e))
    expo[zero] = 0
    letter = np.where(zero, 0, ord("e")).astype(np.uint8)[:, None]
    return np.hstack([out, letter, expo])


def _word_matrix(words: np.ndarray) -> np.ndarray:
    codes, names = pd.factorize(pd.Series(words, dtype=object))
    encoded = [str(s).encode("utf-8") for s in names]
    width = max((len(b) for b in encoded), default=1)
    table = np.zeros((max(len(encoded), 1), width), dtype=np.uint8)
    for i, b in enumerate(encoded):
        table[i, : len(b)] = np.frombuffer(b, dtype=np.uint8)
    return np.asarray(table[codes])


def _column(kind: str, values: np.ndarray) -> np.ndarray:
    if kind == "int":
        return _integer_matrix(values)
    if kind == "real":
        return _real_matrix(values)
    return _word_matrix(values)


def table_chunks(records: Records) -> Iterator[bytes]:
    """The table's bytes, header first, with the input positions + 1 (1, 2, ...) as identifiers."""
    names = ["idnumber"] + [name for name, _, _ in records.columns]
    yield (",".join(names) + "\n").encode()
    written = len(records.rows)
    for start in range(0, written, CHUNK):
        stop = min(start + CHUNK, written)
        k = stop - start
        comma = np.full((k, 1), ord(","), dtype=np.uint8)
        parts = [_integer_matrix(records.rows[start:stop].astype(np.int64) + 1)]
        for _, kind, values in records.columns:
            parts += [comma, _column(kind, values[start:stop])]
        parts.append(np.full((k, 1), ord("\n"), dtype=np.uint8))
        flat = np.hstack(parts).ravel()
        yield flat[flat != 0].tobytes()


def write_table(records: Records, path: str) -> None:
    with open(path, "wb") as out:
        for chunk in table_chunks(records):
            out.write(chunk)
