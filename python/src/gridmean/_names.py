"""The names the programs read by: the domains and the monthly file names.

The pattern PM_Jorv_<domain>1KM.<yyyymm>.csv is written here once for the
package; the tests check it against the files gridmean-sample writes and
the order in which gridmean reads them.
"""
from typing import List

DOMAINS = ("SFBA", "SAC", "LA")
YEARS = (2000, 2001, 2002)


def monthly_file_name(domain: str, year: int, month: int) -> str:
    """The name of the monthly file of domain (SFBA, SAC or LA), year and month (1-12)."""
    return f"PM_Jorv_{domain}1KM.{year:04d}{month:02d}.csv"


def monthly_file_names() -> List[str]:
    """The 108 monthly file names, in the order gridmean reads them (by month, then SFBA, SAC, LA)."""
    return [monthly_file_name(d, y, m) for y in YEARS for m in range(1, 13) for d in DOMAINS]
