"""The Python side of the packages' agreement check (see agree.R): the same cohort, the same calls."""
import os
import sys
import warnings

import pandas as pd

import gridmean


NAMES = ["verdicts"] + [f"{what}-{choice}" for what in ("pregnancy", "history") for choice in ("zero", "omit", "cover")]
NAMES += ["buffer", "buffer-cells", "buffer-verdicts"]
CHOICES = {"zero": ("zero", 0.0), "omit": ("omit", 0.0), "cover": ("omit", 0.75)}


def compare(work: str) -> None:
    """The R and Python outputs must have the same columns and rows and (to 1e-12) values."""
    for name in NAMES:
        a = pd.read_csv(os.path.join(work, name + ".R.csv"))
        b = pd.read_csv(os.path.join(work, name + ".py.csv"))
        if list(a.columns) != list(b.columns) or len(a) != len(b):
            sys.exit(f"{name}: R gives columns {list(a.columns)} ({len(a)} rows), Python {list(b.columns)} "
                     f"({len(b)} rows)")
        for column in a.columns:
            x, y = a[column], b[column]
            if pd.api.types.is_float_dtype(x) or pd.api.types.is_float_dtype(y):
                same = ((x - y).abs() <= 1e-12 * y.abs().clip(lower=1)) | (x.isna() & y.isna())
            else:
                same = x.astype(str) == y.astype(str)
            if not same.all():
                k = int((~same).to_numpy().argmax())
                sys.exit(f"{name}.{column}: R and Python differ first in row {k}: {x.iloc[k]!r} against {y.iloc[k]!r}")
        print(f"{name}: R and Python agree on {len(a)} rows, columns {', '.join(a.columns)}")
    h = pd.read_csv(os.path.join(work, "history-zero.R.csv"))
    located = pd.read_csv(os.path.join(work, "pregnancy-zero.R.csv"))
    if len(located) < 100 or not (located["months_without_data"] > 0).any() or \
            not {"located", "missing_place", "window_outside_period"} <= set(h["verdict"]):
        sys.exit("the cohort is too small to show anything")


if sys.argv[1] == "compare":
    compare(sys.argv[2])
    sys.exit(0)
data, out = sys.argv[1], sys.argv[2]
births = pd.read_csv(os.path.join(data, "cohort", "births.csv"), dtype={"idnumber": str})
segments = pd.read_csv(os.path.join(data, "cohort", "segments.csv"), dtype={"idnumber": str})
w = gridmean.pregnancy(births["birth"], gestation_weeks=births["gestation_weeks"])
records = births[["idnumber", "latitude", "longitude"]].join(w)
windows = pd.DataFrame({"idnumber": records["idnumber"], "start": w["start"], "end": w["end"]})
with warnings.catch_warnings():
    warnings.simplefilter("ignore", gridmean.GridmeanWarning)
    for name, (missing, cover) in CHOICES.items():
        r = gridmean.run(records, data, weights="days", missing=missing, min_coverage=cover)
        s = r.summary.assign(window=records["window"].iloc[r.summary["row"]].to_numpy())
        s.to_csv(os.path.join(out, f"pregnancy-{name}.py.csv"), index=False)
        h = gridmean.history(segments, windows, data, missing=missing, min_coverage=cover)
        h.to_csv(os.path.join(out, f"history-{name}.py.csv"), index=False)
r.verdicts[["row", "outcome"]].to_csv(os.path.join(out, "verdicts.py.csv"), index=False)
b = gridmean.run(records, data, missing="omit", buffer=1.5, buffer_weights="area", nearest=3, cells=True)
b.summary.to_csv(os.path.join(out, "buffer.py.csv"), index=False)
b.cells.to_csv(os.path.join(out, "buffer-cells.py.csv"), index=False)
b.verdicts[["row", "outcome", "nearest_km"]].to_csv(os.path.join(out, "buffer-verdicts.py.csv"), index=False)
