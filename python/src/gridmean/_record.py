"""The record of a run: gridmean-explain's run record (--record FILE.json)
with the call's own options, kept in .attrs["gridmean_record"] of every
result and written by write_record().

The program writes the record with an empty "options" object; the package
fills it with the options of the call the user made (package, monthly_dir,
series, explain, jobs, weights, na), each as a string, the same names and
words as the R package. gridmean-explain --check FILE.json, run in the
monthly folder, compares the monthly files with the record; the record
table there is the CSV the package wrote from the records.
"""
import json
import os
from typing import Any, Dict, List, Optional, Protocol, TypeVar, Union

import pandas as pd

EMPTY_OPTIONS = '"options": {}'


class HasAttrs(Protocol):
    """What carries a record in its attrs: a Result or a DataFrame."""
    attrs: Dict[str, Any]


Carrier = TypeVar("Carrier", bound=HasAttrs)


class RunRecord:
    """A run's record: text is the program's JSON, options the call's."""

    def __init__(self, text: str, options: Dict[str, str]) -> None:
        self.text, self.options = text, dict(options)

    def json(self) -> str:
        """The record as JSON text, the call's options in place."""
        if not self.options:
            return self.text
        body = ",\n    ".join(f"{_string(k)}: {_string(v)}" for k, v in self.options.items())
        return self.text.replace(EMPTY_OPTIONS, '"options": {\n    ' + body + "\n  }", 1)

    def as_dict(self) -> Dict[str, Any]:
        parsed: Dict[str, Any] = json.loads(self.json())
        return parsed

    def __str__(self) -> str:
        return self.json()

    def __repr__(self) -> str:
        return f"RunRecord({self.as_dict().get('date')!r}, options={self.options!r})"


def _string(s: object) -> str:
    """A JSON string of s; what is not UTF-8 (a path's undecodable bytes) becomes U+FFFD."""
    return json.dumps(str(s).encode("utf-8", "surrogateescape").decode("utf-8", "replace"), ensure_ascii=False)


def _word(v: object) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return format(v, ".15g")  # as R writes a number: 0, 0.75
    return str(v)


def call_options(monthly_dir: Union[str, "os.PathLike[str]"], **options: object) -> Dict[str, str]:
    """The options of a call, as the record keeps them."""
    from . import __version__
    words = {"package": f"gridmean (Python) {__version__}", "monthly_dir": os.path.realpath(monthly_dir)}
    words.update({k: _word(v) for k, v in options.items()})
    return words


def read_record(path: str, options: Dict[str, str]) -> Optional[RunRecord]:
    """The record gridmean-explain wrote at path, None where it wrote none."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    except FileNotFoundError:
        return None
    return RunRecord(text, options) if text else None


def attach(result: Carrier, record: Optional[RunRecord]) -> Carrier:
    """Puts record into .attrs["gridmean_record"] of result (a Result or a
    DataFrame) and of each of its frames; gives result."""
    if record is None:
        return result
    frames: List[Any] = [result]
    if not isinstance(result, pd.DataFrame):
        frames += [getattr(result, name) for name in ("summary", "series", "verdicts")]
    for frame in frames:
        if frame is not None:
            frame.attrs["gridmean_record"] = record
    return result


def relabel(result: Carrier, options: Dict[str, str]) -> Carrier:
    """The same result with the record's options replaced by options."""
    record = result.attrs.get("gridmean_record")
    return attach(result, RunRecord(record.text, options)) if record is not None else result


def write_record(result: object, path: Union[str, "os.PathLike[str]"]) -> None:
    """Writes the run record of result (a Result, one of its frames, or a
    DataFrame from explain()) to path as JSON.

    Raises ValueError when result holds no record (a run with
    explain=False runs no gridmean-explain).
    """
    record = getattr(result, "attrs", {}).get("gridmean_record")
    if record is None:
        raise ValueError("gridmean: the result holds no run record (explain=False runs no gridmean-explain)")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(record.json())
