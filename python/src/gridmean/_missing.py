"""Months without data in a mean: counted as 0 or left out, and a coverage threshold.

gridmean counts a month in which no monthly file lists the record's cell
as 0.0 in the mean (missing="zero", the command line's arithmetic).
missing="omit" takes the mean over the months with data instead (weighted
by their days where the days are weighed). min_coverage (0 to 1) is the
share of the window's months (or days) inside 2000-2002 that must have
data: below it the exposure is NaN, whichever missing is chosen. A call
that counts months without data as 0 in any mean it returns says so once,
with a GridmeanWarning giving the count and the option, unless the caller
asked for "zero" (missing=None, the default, is "zero" with the warning).

In a series a month without data is exactly 0.0: every value stored is at
least 1e-30.
"""
import warnings
from typing import Any, Optional

import numpy as np

from ._errors import GridmeanWarning

CHOICES = ("zero", "omit")


def check_missing(missing: Any, min_coverage: Any) -> None:
    """ValueError unless missing is "zero" or "omit" and min_coverage a number from 0 to 1."""
    if missing is not None and (not isinstance(missing, str) or missing not in CHOICES):
        raise ValueError('missing must be "zero" (months without data count as 0, as gridmean counts them) or '
                         '"omit" (means over the months with data)')
    if isinstance(min_coverage, bool) or not isinstance(min_coverage, (int, float, np.integer, np.floating)) \
            or not 0 <= float(min_coverage) <= 1:
        raise ValueError("min_coverage must be a number from 0 to 1 (the share of the window inside 2000-2002 "
                         "that must have data)")


def weighed(total: np.ndarray, with_data: np.ndarray, sums: np.ndarray, missing: str,
            min_coverage: float) -> np.ndarray:
    """The means sums / weight, NaN below the coverage threshold.

    total: the weight of the months in the period (months or days);
    with_data: the weight of those with data; sums: the weighted sums of
    the values, a month without data adding 0.
    """
    total = np.asarray(total, dtype=np.float64)
    with_data = np.asarray(with_data, dtype=np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        means = sums / (with_data if missing == "omit" else total)
        below = ~(with_data >= float(min_coverage) * total) | (total == 0)
    return np.where(below, np.nan, means)


def counted_as_zero(total: np.ndarray, with_data: np.ndarray, means: np.ndarray, missing: str) -> int:
    """How many of the means returned count a month without data as 0."""
    if missing != "zero":
        return 0
    return int(np.count_nonzero((np.asarray(with_data) < np.asarray(total)) & ~np.isnan(means)))


def choice(missing: Optional[str]) -> str:
    """The choice that missing=None stands for."""
    return "zero" if missing is None else missing


def warn_zero(count: int, of: int, what: str, missing: Optional[str]) -> None:
    """The one warning of a call that counts months without data as 0 (count of `of` `what`), unless asked for."""
    if count and missing is None:
        warnings.warn(f'gridmean: {count} of {of} {what} count months without data as 0 '
                      '(missing = "zero" says so and is quiet); missing = "omit" leaves those months out, '
                      'min_coverage sets how much of a window must have data', GridmeanWarning, stacklevel=3)


def month_means(summary: Any, series: Any, value_names: Any, missing: str, min_coverage: float) -> Any:
    """The summary of a run weighted by months under missing and min_coverage, and the count for warn_zero.

    The months in the period and without data are the coverage columns'
    (gridmean-explain's); without them (explain off) they are counted in
    the series, where given; else the means are left as gridmean printed
    them, and the count is 0 (unknown).
    """
    n = summary["months_in_period"].to_numpy(dtype=np.float64, na_value=np.nan)
    w = n - summary["months_without_data"].to_numpy(dtype=np.float64, na_value=np.nan)
    if np.isnan(n).any() or np.isnan(w).any():
        if series is None or not len(value_names):
            return summary, 0
        first = series[series["column"] == value_names[0]]
        rows = summary["row"].to_numpy()
        count = first.groupby("row")["value"].size().reindex(rows, fill_value=0).to_numpy(dtype=np.float64)
        empty = (first["value"] == 0).groupby(first["row"]).sum().reindex(rows, fill_value=0)
        n, w = count, count - empty.to_numpy(dtype=np.float64)
    if missing == "zero" and min_coverage == 0:
        means = summary[value_names[0]].to_numpy(dtype=np.float64) if len(value_names) else np.zeros(len(n))
        return summary, counted_as_zero(n, w, means, missing)
    summary = summary.copy()
    below = ~(w >= float(min_coverage) * n) | (w == 0)
    for name in value_names:
        m = summary[name].to_numpy(dtype=np.float64)
        with np.errstate(invalid="ignore", divide="ignore"):
            m = m * n / w if missing == "omit" else m
        summary[name] = np.where(below, np.nan, m)
    means = summary[value_names[0]].to_numpy(dtype=np.float64) if len(value_names) else np.zeros(len(n))
    return summary, counted_as_zero(n, w, means, missing)


__all__ = ["CHOICES", "check_missing", "weighed", "counted_as_zero", "warn_zero", "month_means"]
