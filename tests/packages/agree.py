"""The Python side of the packages' agreement check (see agree.R): the same cohort, the same calls."""
import os
import sys

import numpy as np
import pandas as pd

import gridmean



def compare(work):
    """The R and Python outputs must have the same columns and rows and (to 1e-12) values."""
    for name in ("pregnancy", "verdicts", "history"):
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
    located = pd.read_csv(os.path.join(work, "pregnancy.R.csv"))
    if len(located) < 100 or not (located["months_without_data"] > 0).any():
        sys.exit("the cohort is too small to show anything")


if sys.argv[1] == "compare":
    compare(sys.argv[2])
    sys.exit(0)
data, out = sys.argv[1], sys.argv[2]
cohort = pd.read_csv(os.path.join(data, "records.csv"))
cohort.loc[[2, 8], "latitude"] = np.nan
cohort["birth"] = pd.Timestamp("2000-03-01") + pd.to_timedelta((cohort["idnumber"] * 37) % 1000, unit="D")
cohort["weeks"] = 22 + (cohort["idnumber"] * 7) % 20
w = gridmean.pregnancy(cohort["birth"], gestation_weeks=cohort["weeks"])
records = cohort[["idnumber", "latitude", "longitude"]].join(w)
r = gridmean.run(records, data, weights="days")
s = r.summary.assign(window=records["window"].iloc[r.summary["row"]].to_numpy())
s.to_csv(os.path.join(out, "pregnancy.py.csv"), index=False)
r.verdicts[["row", "outcome"]].to_csv(os.path.join(out, "verdicts.py.csv"), index=False)
segments = pd.DataFrame({"idnumber": cohort["idnumber"] % 40, "latitude": cohort["latitude"],
                         "longitude": cohort["longitude"],
                         "start": pd.Timestamp("1999-01-01") + pd.to_timedelta((cohort["idnumber"] * 53) % 1400,
                                                                               unit="D")})
segments["end"] = segments["start"] + pd.to_timedelta(30 + (cohort["idnumber"] * 11) % 500, unit="D")
segments = segments[segments["latitude"].notna()]
windows = pd.DataFrame({"idnumber": range(40),
                        "start": pd.Timestamp("2000-02-11") + pd.to_timedelta(np.arange(40) * 17, unit="D")})
windows["end"] = windows["start"] + pd.Timedelta(days=200)
gridmean.history(segments, windows, data).to_csv(os.path.join(out, "history.py.csv"), index=False)
