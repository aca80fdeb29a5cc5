"""Reading gridmean's outputs back: the summary table, series files, verdicts.

The summary rows have a fixed layout (identifier in 16 characters, GridX and
GridY in 4, every mean in 12, a blank and CR LF at the end), so they are cut
out of one byte matrix instead of being parsed line by line. A mean is the
double nearest to the number as printed, 0.dddE+ee.
"""
import numpy as np
import pandas as pd

_DIGITS = np.frombuffer(b"0123456789", dtype=np.uint8)


def _field_integers(block):
    """Right-aligned integers (blanks, an optional '-', digits) of a byte matrix."""
    value = np.zeros(block.shape[0], dtype=np.int64)
    for j in range(block.shape[1]):
        column = block[:, j]
        digit = (column >= 48) & (column <= 57)
        value = np.where(digit, value * 10 + (column.astype(np.int64) - 48), value)
    negative = (block == ord("-")).any(axis=1)
    return np.where(negative, -value, value)


def _field_means(block):
    """12-character means: '   0.dddE+ee', or 'Infinity' and other words read one by one."""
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


def read_summary(path, largest_id=None):
    """(value column names, idnumbers, GridX, GridY, means matrix) of the rows written.

    Only whole rows count: after a stop the diagnostic lines follow them.
    largest_id, where known, bounds the identifiers.
    None when the table's header was never written.
    """
    with open(path, "rb") as f:
        data = f.read()
    at = 0 if data.startswith(b"idnumber,") else data.find(b"\nidnumber,")
    if at < 0:
        return None
    if at:
        at += 1
    end = data.find(b"\n", at)
    if end < 0:
        end = len(data)
    names = [s.strip() for s in data[at:end].decode("utf-8", "replace").rstrip("\r").split(",")]
    values = names[3:]
    width = 27 + 13 * len(values) + 2
    body = np.frombuffer(data, dtype=np.uint8, offset=end + 1) if end + 1 <= len(data) else np.zeros(0, np.uint8)
    count = len(body) // width
    rows = body[: count * width].reshape(count, width)
    ok = (rows[:, 16] == ord(",")) & (rows[:, 21] == ord(",")) & (rows[:, width - 2] == ord("\r")) \
        & (rows[:, width - 1] == ord("\n")) & (rows[:, width - 3] == ord(" "))
    for k in range(len(values)):
        ok &= rows[:, 26 + 13 * k] == ord(",")
    bad = np.flatnonzero(~ok)
    if len(bad):
        rows = rows[: bad[0]]
    # Identifiers known to be at most largest_id (the input rows 1..n, as
    # written) hold digits only in their last columns.
    width_id = 16 if largest_id is None else min(16, len(str(abs(largest_id))) + 1)
    ids = _field_integers(rows[:, 16 - width_id:16])
    gx = _field_integers(rows[:, 17:21])
    gy = _field_integers(rows[:, 22:26])
    means = np.empty((len(rows), len(values)))
    for k in range(len(values)):
        start = 27 + 13 * k
        means[:, k] = _field_means(rows[:, start:start + 12])
    return values, ids, gx, gy, means


def read_series(path, rows_written):
    """(summary row, month serial, value) of every value of a series file.

    The serial is year * 12 + month - 1; t1 is the window's first month inside
    2000-01 .. 2002-12.
    """
    wide = pd.read_csv(path, skipinitialspace=True, float_precision="round_trip")
    wide.columns = [str(c).strip() for c in wide.columns]
    wide = wide.iloc[:rows_written]
    t = [c for c in wide.columns if c.startswith("t") and c[1:].isdigit()]
    values = wide[t].to_numpy(dtype=np.float64)
    r, k = np.nonzero(~np.isnan(values))
    first = np.maximum(wide["YY_in"].to_numpy(dtype=np.int64) * 12 + wide["MM_in"].to_numpy(dtype=np.int64) - 1,
                       2000 * 12)
    return r, first[r] + k, values[r, k]


OUTCOMES = ("located", "outside_domains", "outside_cells", "no_data_cell", "window_outside_period",
            "window_reversed", "corrupt_line", "bad_dates", "bad_domain", "unreadable_field")


def nullable_integers(values):
    """Floats holding whole numbers or NaN as a nullable Int64 array."""
    values = np.asarray(values, dtype=np.float64)
    missing = np.isnan(values)
    return pd.arrays.IntegerArray(np.where(missing, 0, values).astype(np.int64), missing)


def read_verdicts(path):
    """gridmean-explain's table; a column without a value is missing (NA).

    Read with the default missing-value markers (an empty field, and "nan" of
    the positions, which is NaN either way), and the integer columns made
    nullable afterwards: much faster than nullable types in the read.
    """
    frame = pd.read_csv(path, dtype={"line": np.int64, "idnumber": np.float64, "outcome": "category",
                                     "domain": "category", "ix": np.float64, "iy": np.float64,
                                     "x_km": np.float64, "y_km": np.float64, "months": np.float64})
    for column in ("idnumber", "ix", "iy", "months"):
        frame[column] = nullable_integers(frame[column])
    for column, known in (("outcome", OUTCOMES), ("domain", ("SFBA", "SAC", "LA"))):
        seen = [c for c in frame[column].cat.categories if c not in known]
        frame[column] = frame[column].cat.set_categories(list(known) + seen)
    return frame
