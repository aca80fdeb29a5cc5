"""Reading gridmean's outputs back: the summary table, series files, verdicts.

The summary rows have a fixed layout (identifier in 16 characters, GridX and
GridY in 4, every mean in 12, a blank and CR LF at the end), so they are cut
out of one byte matrix instead of being parsed line by line. A mean is the
double nearest to the number as printed, 0.dddE+ee.
"""
import concurrent.futures
import contextlib
import io
import os
from typing import Any, BinaryIO, Dict, List, Optional, Sequence, Set, Tuple, Union

import numpy as np
import pandas as pd

_DIGITS = np.frombuffer(b"0123456789", dtype=np.uint8)


def _field_integers(block: np.ndarray) -> np.ndarray:
    """Right-aligned integers (blanks, an optional '-', digits) of a byte matrix."""
    block = np.ascontiguousarray(block)  # a column of a narrow block is read faster than one of the whole row
    value = np.zeros(block.shape[0], dtype=np.int64)
    for j in range(block.shape[1]):
        column = block[:, j]
        digit = (column >= 48) & (column <= 57)
        value = np.where(digit, value * 10 + (column.astype(np.int64) - 48), value)
    negative = (block == ord("-")).any(axis=1)
    return np.where(negative, -value, value)


def _field_means(block: np.ndarray) -> np.ndarray:
    """12-character means: '   0.dddE+ee', or 'Infinity' and other words read one by one."""
    block = np.ascontiguousarray(block)
    n = block.shape[0]
    tail = block[:, 3:]
    plain = ((block[:, :3] == ord(" ")).all(axis=1) & (tail[:, 0] == ord("0")) & (tail[:, 1] == ord("."))
             & (tail[:, 5] == ord("E")) & np.isin(tail[:, 6], (ord("+"), ord("-"))))
    for j in (2, 3, 4, 7, 8):
        plain &= (tail[:, j] >= 48) & (tail[:, j] <= 57)
    t = tail.astype(np.int64) - 48
    mant = t[:, 2] * 100 + t[:, 3] * 10 + t[:, 4]
    expo = np.where(tail[:, 6] == ord("-"), -1, 1) * (t[:, 7] * 10 + t[:, 8]) - 3
    # One correctly rounded operation on exact operands gives the nearest
    # double of the printed number while the power of ten is exact.
    exact = plain & (np.abs(expo) <= 22)
    scale = np.power(10.0, np.abs(np.where(exact, expo, 0)).astype(np.float64))
    value = np.where(expo >= 0, mant * scale, mant / scale)
    value = np.where(exact, value, np.nan)
    for i in np.flatnonzero(~exact):
        value[i] = float(bytes(block[i]).decode("ascii", "replace").strip())
    return value if n else np.zeros(0)


# Bytes of the summary read at a time: rows are cut out and converted block
# by block, so that a summary read while gridmean writes it is mostly read
# by the time gridmean ends.
SUMMARY_BLOCK = 1 << 22


def read_summary(source: Union[str, "os.PathLike[str]", BinaryIO], largest_id: Optional[int] = None
                 ) -> Optional[Tuple[List[str], np.ndarray, np.ndarray, np.ndarray, np.ndarray]]:
    """(value column names, idnumbers, GridX, GridY, means matrix) of the rows written, from a path or a stream.

    Only whole rows count: after a stop the diagnostic lines follow them.
    largest_id, where known, bounds the identifiers.
    None when the table's header was never written.
    """
    with contextlib.ExitStack() as stack:
        stream = stack.enter_context(open(source, "rb")) if isinstance(source, (str, os.PathLike)) else source
        data = b""
        at = end = -1
        while end < 0:
            piece = stream.read(SUMMARY_BLOCK)
            data += piece
            if at < 0:
                at = 0 if data.startswith(b"idnumber,") else data.find(b"\nidnumber,")
                if at > 0:
                    at += 1
            if at >= 0:
                end = data.find(b"\n", at)
            if not piece:
                break
        if at < 0:
            return None
        if end < 0:
            end = len(data)
        names = [s.strip() for s in data[at:end].decode("utf-8", "replace").rstrip("\r").split(",")]
        values = names[3:]
        width = 27 + 13 * len(values) + 2
        rest = data[end + 1:]
        blocks = []
        while True:
            count = len(rest) // width
            rows = np.frombuffer(rest, dtype=np.uint8, count=count * width).reshape(count, width)
            whole = _summary_rows(rows, len(values))
            blocks.append(_summary_fields(rows[:whole], len(values), largest_id))
            rest = rest[count * width:]
            if whole < count:
                break  # the diagnostic lines of a stop
            piece = stream.read(SUMMARY_BLOCK)
            if not piece:
                break
            rest += piece
    ids, gx, gy = (np.concatenate([b[k] for b in blocks]) for k in range(3))
    return values, ids, gx, gy, np.vstack([b[3] for b in blocks])


def _summary_rows(rows: np.ndarray, values: int) -> int:
    """The number of rows up to the first that is not a summary row."""
    width = rows.shape[1]
    ok = (rows[:, 16] == ord(",")) & (rows[:, 21] == ord(",")) & (rows[:, width - 2] == ord("\r")) \
        & (rows[:, width - 1] == ord("\n")) & (rows[:, width - 3] == ord(" "))
    for k in range(values):
        ok &= rows[:, 26 + 13 * k] == ord(",")
    bad = np.flatnonzero(~ok)
    return int(bad[0]) if len(bad) else len(rows)


def _summary_fields(rows: np.ndarray, values: int, largest_id: Optional[int]
                    ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """(idnumbers, GridX, GridY, means) of summary rows."""
    # Identifiers known to be at most largest_id (the input rows 1..n, as
    # written) hold digits only in their last columns.
    width_id = 16 if largest_id is None else min(16, len(str(abs(largest_id))) + 1)
    ids = _field_integers(rows[:, 16 - width_id:16])
    gx = _field_integers(rows[:, 17:21])
    gy = _field_integers(rows[:, 22:26])
    means = np.empty((len(rows), values))
    for k in range(values):
        start = 27 + 13 * k
        means[:, k] = _field_means(rows[:, start:start + 12])
    return ids, gx, gy, means


# A series row: the identifier (16 characters), YY_in (4), MM_in (2), YY_out
# (4), MM_out (2), then "," and a 12-character value per month, a blank and
# CR LF; a line holding a single blank follows every row.
_SERIES_PREFIX = 16 + 1 + 4 + 1 + 2 + 1 + 4 + 1 + 2
# Values cut out at a time: bounds the memory of the byte matrices.
_SERIES_CHUNK = 1 << 20


def read_series(path: str, rows_written: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(summary row, month serial, value) of every value of a series file.

    The serial is year * 12 + month - 1; t1 is the window's first month inside
    2000-01 .. 2002-12. Rows hold any number of values (0 to 144), so the file
    is cut by its line ends rather than read as a table of fixed width.
    """
    with open(path, "rb") as f:
        data = np.frombuffer(f.read(), dtype=np.uint8)
    ends = np.flatnonzero(data == ord("\n"))
    starts = np.concatenate((np.zeros(1, dtype=np.int64), ends[:-1] + 1)) if len(ends) else np.zeros(0, np.int64)
    # Line 0 is the header; the rows are the lines that are not a single blank.
    length = ends - starts + 1
    body = np.flatnonzero(length > 3)
    body = body[body > 0][:rows_written]
    rs, re_ = starts[body], ends[body] + 1
    counts = (re_ - rs - _SERIES_PREFIX - 3) // 13
    fits = ((re_ - rs - _SERIES_PREFIX - 3) % 13 == 0) & (counts >= 0) if len(body) else np.zeros(0, bool)
    if not fits.all():
        return _read_series_slowly(data, rs, re_)
    yy = _field_integers(data[rs[:, None] + np.arange(17, 21)])
    mm = _field_integers(data[rs[:, None] + np.arange(22, 24)])
    first = np.maximum(yy * 12 + mm - 1, 2000 * 12)
    total = int(counts.sum())
    row = np.repeat(np.arange(len(body), dtype=np.int64), counts)
    # k-th value of its row: position within the row's run of values.
    offset = np.arange(total, dtype=np.int64) - np.repeat(np.cumsum(counts) - counts, counts)
    value = np.empty(total)
    field = np.arange(12)
    for a in range(0, total, _SERIES_CHUNK):
        b = min(a + _SERIES_CHUNK, total)
        at = rs[row[a:b]] + _SERIES_PREFIX + 1 + 13 * offset[a:b]
        value[a:b] = _field_means(data[at[:, None] + field])
    return row, first[row] + offset, value


def _read_series_slowly(data: np.ndarray, starts: np.ndarray, ends: np.ndarray
                        ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The same for rows of another layout, split at their commas one by one."""
    rows: List[int] = []
    serials: List[int] = []
    values: List[float] = []
    for k, (a, b) in enumerate(zip(starts, ends)):
        fields = bytes(data[a:b]).decode("ascii", "replace").split(",")
        first = max(int(fields[1]) * 12 + int(fields[2]) - 1, 2000 * 12)
        for j, text in enumerate(fields[5:]):
            rows.append(k)
            serials.append(first + j)
            values.append(float(text.strip()))
    return (np.array(rows, dtype=np.int64), np.array(serials, dtype=np.int64), np.array(values, dtype=np.float64))


OUTCOMES = ("located", "outside_domains", "outside_cells", "no_data_cell", "window_outside_period",
            "window_reversed", "corrupt_line", "bad_dates", "bad_domain", "unreadable_field",
            "missing_place", "missing_window")

# gridmean-explain's integer columns, each missing (NA) where it has no value;
# the coverage columns are read where the table has them.
VERDICT_INTEGERS = ("idnumber", "ix", "iy", "months", "months_asked", "months_in_period", "months_without_data")


def nullable_integers(values: Any) -> pd.arrays.IntegerArray:
    """Floats holding whole numbers or NaN as a nullable Int64 array."""
    values = np.asarray(values, dtype=np.float64)
    missing = np.isnan(values)
    return pd.arrays.IntegerArray(np.where(missing, 0, values).astype(np.int64), missing)


def missing_integers(n: int) -> pd.arrays.IntegerArray:
    """n missing (NA) values as a nullable Int64 array."""
    return pd.arrays.IntegerArray(np.zeros(n, dtype=np.int64), np.ones(n, dtype=bool))


# Bytes of the verdict table parsed at a time at most, each block by whole
# lines. Read while gridmean-explain still writes the table, each block is
# parsed as soon as it is written, by one of VERDICT_THREADS threads (the
# parser lets go of the interpreter while it cuts fields and converts
# numbers); the blocks' columns are joined at the end. The program writes
# faster than a thread parses, so what is left at its end is parsed on all
# threads at once when a table comes in many blocks: one of known length
# is cut into about 16 (at least 256 KiB each).
VERDICT_BLOCK = 1 << 22
VERDICT_THREADS = 2
_VERDICT_TYPES = {"outcome": "category", "domain": "category", "detail": object}


def _verdict_integers(pieces: List[np.ndarray]) -> pd.arrays.IntegerArray:
    """The blocks' values of an integer column (int64, or float64 with NaN where empty) as one Int64 array."""
    data: List[np.ndarray] = []
    mask: List[np.ndarray] = []
    for values in pieces:
        if values.dtype.kind in "iu":
            data.append(values.astype(np.int64, copy=False))
            mask.append(np.zeros(len(values), dtype=bool))
        else:
            values = np.asarray(values, dtype=np.float64)
            missing = np.isnan(values)
            data.append(np.where(missing, 0, values).astype(np.int64))
            mask.append(missing)
    return pd.arrays.IntegerArray(np.concatenate(data), np.concatenate(mask))


def _verdict_words(pieces: List[pd.Categorical], known: Sequence[str]) -> pd.Categorical:
    """The blocks' categoricals as one: the known categories first, any other seen after them in order."""
    seen: Set[str] = set().union(*(p.categories for p in pieces)) if pieces else set()
    categories = list(known) + sorted(c for c in seen if c not in known)
    at = {c: k for k, c in enumerate(categories)}
    codes: List[np.ndarray] = []
    for piece in pieces:
        # The missing code, -1, picks the last entry: -1 again.
        recode = np.array([at[c] for c in piece.categories] + [-1], dtype=np.int16)
        codes.append(recode[piece.codes])
    return pd.Categorical.from_codes(np.concatenate(codes), categories)


def _lines_end(data: bytes) -> int:
    """The length of data's whole lines: up to its last line end outside a quoted field (0: none)."""
    if b'"' not in data:
        return data.rfind(b"\n") + 1
    buffer = np.frombuffer(data, dtype=np.uint8)
    ends = np.flatnonzero(buffer == ord("\n"))
    quotes = np.cumsum(buffer == ord('"'))
    outside = ends[quotes[ends] % 2 == 0]
    return int(outside[-1]) + 1 if len(outside) else 0


def _verdict_block(header: bytes, body: bytes) -> Dict[str, Any]:
    """One block's columns, as the reader finds them."""
    b = pd.read_csv(io.BytesIO(header + body), dtype=_VERDICT_TYPES)
    return {c: b[c].array if c in ("outcome", "domain") else b[c].to_numpy() for c in b.columns}


def read_verdicts(source: Union[str, "os.PathLike[str]", BinaryIO], lines: Optional[int] = None) -> pd.DataFrame:
    """gridmean-explain's table, from its path or a binary stream; a column without a value is missing (NA).

    lines: the table's number of lines, where known. The table is parsed in
    blocks of up to VERDICT_BLOCK bytes. The numbers
    are read as the reader finds them (int64 where a block has no empty
    field, float64 where it has) and the integer columns made nullable
    afterwards: much faster than asking for types in the read.
    """
    with contextlib.ExitStack() as stack:
        stream = stack.enter_context(open(source, "rb")) if isinstance(source, (str, os.PathLike)) else source
        header = stream.readline()
        block = VERDICT_BLOCK if lines is None else min(VERDICT_BLOCK, max(1 << 18, lines * 64 // 16))
        pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(VERDICT_THREADS))
        parsed: List["concurrent.futures.Future[Dict[str, Any]]"] = []
        rest = b""
        while True:
            piece = stream.read(block)
            if not piece:
                break
            data = rest + piece
            cut = _lines_end(data)
            if cut:
                parsed.append(pool.submit(_verdict_block, header, data[:cut]))
            rest = data[cut:]
        if rest or not parsed:  # a last line without its end; a table of a header alone gives one empty block
            parsed.append(pool.submit(_verdict_block, header, rest))
        blocks = [p.result() for p in parsed]
    columns: Dict[str, Any] = {}
    for column in blocks[0]:
        pieces = [b[column] for b in blocks]
        if column in VERDICT_INTEGERS:
            columns[column] = _verdict_integers(pieces)
        elif column == "outcome":
            columns[column] = _verdict_words(pieces, OUTCOMES)
        elif column == "domain":
            columns[column] = _verdict_words(pieces, ("SFBA", "SAC", "LA"))
        elif column == "line":
            columns[column] = np.concatenate(pieces).astype(np.int64)
        elif column in ("x_km", "y_km"):
            columns[column] = np.concatenate(pieces).astype(np.float64)
        else:
            columns[column] = np.concatenate([np.asarray(p, dtype=object) for p in pieces])
    return pd.DataFrame(columns)
