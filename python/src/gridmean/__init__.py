"""gridmean from Python: a table of records in, exposures out, in one call.

The installed programs (gridmean, gridmean-explain, gridmean-split) do the
work; this package writes their record table, runs them in a temporary
folder of links to the 108 monthly files, and reads their outputs back as
pandas data frames tied to the input rows (the input's index is kept).
"""
from ._errors import GridmeanError, GridmeanWarning, RunError, Stop
from ._names import monthly_file_names
from ._call import run
from ._record import RunRecord, write_record
from ._run import Result, explain, windows
from ._windows import history, pregnancy

__all__ = ["GridmeanError", "GridmeanWarning", "Result", "RunError", "RunRecord", "Stop", "explain", "history",
           "monthly_file_names", "pregnancy", "run", "windows", "write_record"]
__version__ = "1.0.0"
