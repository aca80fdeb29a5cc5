"""The package's run(): gridmean's means as it prints them, or weighted by days.

It chooses between the two ways of running (_run.run_months and
_windows.day_weighted), so that neither module imports the other's caller:
_windows builds on _run, and _run knows nothing of _windows.
"""
import os
from typing import Optional, Union

from . import _buffer, _record, _run, _windows
from ._run import Records, Result


def run(records: Records, monthly_dir: Union[str, "os.PathLike[str]"], series: bool = False, explain: bool = True,
        jobs: int = 1, program: Optional[Union[str, "os.PathLike[str]"]] = None, weights: str = "months",
        na: str = "pass", missing: Optional[str] = None, min_coverage: float = 0.0, buffer: Optional[float] = None,
        buffer_weights: str = "equal", nearest: Optional[float] = None, cells: bool = False) -> Result:
    """Runs gridmean on records and returns a Result.

    Parameters:
        records: a DataFrame, or the path of a CSV file, with the columns
            idnumber, latitude and longitude (or GridX, GridY and which.bb),
            year.in, month.in, year.out, month.out; other columns are
            ignored. With weights="days" the window is given by the date
            columns start and end instead (see windows()).
        monthly_dir: the folder of the 108 monthly files
            (monthly_file_names()).
        series: also return the month-by-month values (Result.series).
        explain: also run gridmean-explain side by side; its verdicts give
            the summary's domain and coverage columns.
        jobs: more than 1 runs gridmean-split -j jobs --parts.
        program: the folder of the programs, or the path of gridmean with
            the others beside it; default: $GRIDMEAN, then the PATH.
        weights: "months" (the means as gridmean prints them, every month of
            the window alike) or "days" (each month weighted by the days of
            the window in it, from the series values; see day_weighted()).
        na: "pass" (a row with a missing place or window value gets the
            verdict missing_place or missing_window and no exposure) or
            "refuse" (such a row is a ValueError, as any value that cannot
            be written).
        missing: None (the default) or "zero": a month without data
            counts as 0 in the mean, as gridmean prints it; with None a
            call that counts such months warns once (GridmeanWarning) with
            their count. "omit": the mean over the months with data.
        min_coverage: the share (0 to 1) of the window's months (days, with
            weights="days") inside 2000-2002 that must have data; below it
            the means are NaN. With explain=False the months without data
            are counted in the series, read for it where needed.
        buffer: None, or r km (0 to 50): the mean over the cells whose
            centres lie within r km of the point in the grids' plane (the
            cell holding it always counts), cells without data left out;
            the summary gains cells_used and cells_without_data.
        buffer_weights: "equal" (each cell alike) or "area" (each by its
            area inside the circle).
        nearest: None, or r km (0 to 50): a record outside every domain,
            or whose cells have no data, takes the nearest cell with data
            within r km; its verdict is located_nearest, with nearest_km.
        cells: with buffer or nearest, Result.cells: one row per record and
            cell it looked at (row, idnumber, domain, GridX, GridY,
            distance_km, weight, with_data).

    Raises ValueError for records that cannot be written as gridmean's
    table, FileNotFoundError for a missing program or monthly file, Stop for
    a stop and RunError for a run-time error (both GridmeanError).

    The call works in a temporary folder (gridmean-* in
    tempfile.gettempdir()), removed at its end; one that a call killed
    outright (SIGKILL, the OOM killer) left behind is removed by the next
    call in the same temporary directory, from any Python process or R
    session of the same user. The programs of a call whose process is
    killed outright end within a few seconds of it: gridmean-watch, started
    with them, ends them (SIGTERM, 5 s, SIGKILL) once the process is gone.
    """
    _run.check_arguments(jobs, na, weights)
    if buffer is not None or nearest is not None:
        return _buffer.buffer_run(records, monthly_dir, series, explain, jobs, program, weights, na, missing,
                                  min_coverage, buffer, buffer_weights, nearest, cells)
    if weights == "days":
        result = _windows.day_weighted(records, monthly_dir, explain=explain, jobs=jobs, program=program, na=na,
                                       series=series, missing=missing, min_coverage=min_coverage)
        return _record.relabel(result, _record.call_options(monthly_dir, series=series, explain=explain, jobs=jobs,
                                                            weights=weights, na=na,
                                                            missing="zero" if missing is None else missing,
                                                            min_coverage=min_coverage))
    return _run.run_months(records, monthly_dir, series=series, explain=explain, jobs=jobs, program=program, na=na,
                           missing=missing, min_coverage=min_coverage)


__all__ = ["run"]
