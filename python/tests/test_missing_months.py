"""Months without data: counted as 0 or left out, and the coverage threshold, checked from the monthly files."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import gridmean
from gridmean._names import monthly_file_name


def number(text):
    """A value as gridmean reads it: 1.25E+01, 1.25D+01, 1.25+1; nothing usable is the floor 1e-30."""
    t = re.sub(r"^([+-]?[0-9.]+)([+-][0-9]+)$", r"\1e\2", str(text).split()[0] if str(text).split() else "")
    try:
        return max(float(re.sub("[DdQq]", "e", t)), 1e-30)
    except ValueError:
        return 1e-30


def monthly_values(data, column):
    """{(domain, GridX, GridY, serial): value} of one value column of all 108 files."""
    values = {}
    for year in (2000, 2001, 2002):
        for month in range(1, 13):
            for domain in ("SFBA", "SAC", "LA"):
                f = pd.read_csv(data / monthly_file_name(domain, year, month), dtype=str, skipinitialspace=True)
                for x, y, v in zip(f["GridX"], f["GridY"], f[column]):
                    values[(domain, int(x), int(y), year * 12 + month - 1)] = number(v)
    return values


def window_months(record):
    first = int(record["year.in"]) * 12 + int(record["month.in"]) - 1
    last = int(record["year.out"]) * 12 + int(record["month.out"]) - 1
    return range(max(first, 2000 * 12), min(last, 2002 * 12 + 11) + 1)


def test_means_by_hand_with_months_counted_as_zero_left_out_and_under_the_threshold(programs, data):
    records = pd.read_csv(data / "records.csv")
    pm25 = monthly_values(data, "pm25")
    with pytest.warns(gridmean.GridmeanWarning, match=r"of \d+ means count months without data as 0"):
        zero = gridmean.run(records, data, program=programs).summary
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        omit = gridmean.run(records, data, program=programs, missing="omit").summary
        asked = gridmean.run(records, data, program=programs, missing="zero").summary
    pd.testing.assert_frame_equal(asked, zero)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet = gridmean.run(records, data, program=programs, missing="omit", explain=False).summary
    assert omit["row"].tolist() == zero["row"].tolist()
    np.testing.assert_array_equal(quiet["pm25"].to_numpy(), omit["pm25"].to_numpy())
    partial = 0
    for z, o in zip(zero.itertuples(), omit.itertuples()):
        months = window_months(records.iloc[z.row])
        have = [pm25[(z.domain, z.GridX, z.GridY, m)] for m in months if (z.domain, z.GridX, z.GridY, m) in pm25]
        assert z.pm25 == pytest.approx(sum(have) / len(months), rel=5e-3, abs=1e-3)
        assert o.pm25 == pytest.approx(sum(have) / len(have), rel=5e-3)
        partial += len(have) < len(months)
    assert partial >= 3
    # A threshold just above a record's coverage takes its means away, not those of records with every month.
    share = 1 - zero["months_without_data"] / zero["months_in_period"]
    cut = share[share < 1].max() + 1e-9
    for missing in ("zero", "omit"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", gridmean.GridmeanWarning)
            s = gridmean.run(records, data, program=programs, missing=missing, min_coverage=cut).summary
        assert s["pm25"].isna().tolist() == (share < cut).tolist()
        assert s.loc[share >= cut, "no2"].notna().all()


def test_day_weighted_means_by_hand_with_missing_months_left_out(programs, data):
    records = pd.read_csv(data / "records.csv").drop(columns=["year.in", "month.in", "year.out", "month.out"])
    rng = np.random.default_rng(4)
    records["start"] = pd.Timestamp("1999-11-01") + pd.to_timedelta(rng.integers(0, 1000, len(records)), unit="D")
    records["end"] = records["start"] + pd.to_timedelta(rng.integers(300, 900, len(records)), unit="D")
    pm25 = monthly_values(data, "pm25")
    s = gridmean.run(records, data, weights="days", missing="omit", program=programs).summary
    partial = 0
    for r in s.itertuples():
        start, end = records["start"].iloc[r.row], records["end"].iloc[r.row]
        weighted = days_with = days = 0
        for m in range(max(start.year * 12 + start.month - 1, 24000), min(end.year * 12 + end.month - 1, 24035) + 1):
            first = pd.Timestamp(m // 12, m % 12 + 1, 1)
            d = (min(end, first + pd.offsets.MonthEnd(0)) - max(start, first)).days + 1
            days += d
            if (r.domain, r.GridX, r.GridY, m) in pm25:
                weighted += d * pm25[(r.domain, r.GridX, r.GridY, m)]
                days_with += d
        assert (r.days_in_period, r.days_with_data) == (days, days_with)
        assert r.pm25 == pytest.approx(weighted / days_with, rel=5e-3)
        partial += days_with < days
    assert partial >= 2


@pytest.mark.parametrize("missing,min_coverage,message", [
    ("drop", 0, 'missing must be "zero"'),
    ("omit", 1.5, "min_coverage must be a number from 0 to 1"),
    ("omit", "0.5", "min_coverage must be a number from 0 to 1"),
])
def test_the_choices_are_checked(programs, data, missing, min_coverage, message):
    records = pd.read_csv(data / "records.csv")
    with pytest.raises(ValueError, match=message):
        gridmean.run(records, data, program=programs, missing=missing, min_coverage=min_coverage)
