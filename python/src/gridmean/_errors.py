"""The exceptions of a run: one base class, a stop and a run-time error under it."""
from typing import Any, List, Optional


class GridmeanError(Exception):
    """Base class of what a run of the programs raises (Stop, RunError).

    Records that cannot be written as gridmean's table raise ValueError, a
    missing program or monthly file FileNotFoundError, before anything runs.
    """


class Stop(GridmeanError):
    """gridmean stopped at bad content (exit status 0, STOP on standard error).

    Attributes: code, the stop code; diagnostics, the diagnostic lines;
    row, the input position of the stopping line when gridmean-explain ran
    (else None); result, the rows written before the stop, as a Result.
    """

    def __init__(self, message: str, code: str, diagnostics: List[str], row: Optional[int], result: Any) -> None:
        super().__init__(message)
        self.code = code
        self.diagnostics = diagnostics
        self.row = row
        self.result = result


class RunError(GridmeanError):
    """A program ended with a run-time error (exit status other than 0), or the outputs do not agree.

    Attributes: status and stderr, the failing program's; result, what was
    written before the error, where any (else None).
    """

    def __init__(self, message: str, status: Optional[int], stderr: str, result: Any = None) -> None:
        super().__init__(message)
        self.status = status
        self.stderr = stderr
        self.result = result


class GridmeanWarning(UserWarning):
    """What a call warns of: months without data counted as 0 in the means returned (missing left at its
    default), and places whose latitude lies beyond 90 degrees (swapped with the longitude?)."""
