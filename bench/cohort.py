"""A birth cohort with residential histories, for the packages' bench and tests.

    python3 bench/cohort.py RECORDS OUT --births N [--seed S]

RECORDS is a record table by place (gridmean-sample's records.csv: its
places, about 95 % inside a domain, are the addresses drawn from). Writes
into the folder OUT:

- births.csv: idnumber (text, "B0000001", ...), birth, gestation_weeks
  (24 to 43), latitude, longitude (the address at birth); births from
  2000-01-01 to 2003-03-31, so that some pregnancies begin in 1999 and some
  end in 2003, beyond the monthly files' period.
- segments.csv: idnumber, latitude, longitude, start, end: 1 to 3 address
  segments a birth, moves inside the pregnancy, each segment ending the day
  before the next begins; about 2 % of the births have a gap of 1 to 20
  days before their last segment, and about 2.7 % of the segments have no
  place (latitude and longitude empty).

Dates are written as text YYYY-MM-DD. The same seed gives the same files.
Only the standard library is used.
"""
import argparse
import csv
import datetime
import os
import random

FIRST_BIRTH = datetime.date(2000, 1, 1)
LAST_BIRTH = datetime.date(2003, 3, 31)


def places(path: str) -> list:
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f, skipinitialspace=True))
    return [(r["latitude"].strip(), r["longitude"].strip()) for r in rows]


def write(records: str, out: str, births: int, seed: int) -> None:
    rng = random.Random(seed)
    pool = places(records)
    os.makedirs(out, exist_ok=True)
    span = (LAST_BIRTH - FIRST_BIRTH).days
    with open(os.path.join(out, "births.csv"), "w", newline="") as b, \
            open(os.path.join(out, "segments.csv"), "w", newline="") as s:
        bw, sw = csv.writer(b, lineterminator="\n"), csv.writer(s, lineterminator="\n")
        bw.writerow(["idnumber", "birth", "gestation_weeks", "latitude", "longitude"])
        sw.writerow(["idnumber", "latitude", "longitude", "start", "end"])
        for k in range(births):
            ident = f"B{k + 1:07d}"
            birth = FIRST_BIRTH + datetime.timedelta(days=rng.randrange(span + 1))
            weeks = rng.randint(24, 43)
            conception = birth - datetime.timedelta(days=7 * weeks)
            first = conception - datetime.timedelta(days=rng.randrange(30, 400))
            last = birth + datetime.timedelta(days=rng.randrange(0, 60))
            moves = sorted(rng.sample(range(1, (birth - conception).days), rng.choice((0, 0, 1, 1, 2))))
            starts = [first] + [conception + datetime.timedelta(days=d) for d in moves]
            ends = [d - datetime.timedelta(days=1) for d in starts[1:]] + [last]
            room = (ends[-2] - starts[-2]).days if len(starts) > 1 else 0
            if room > 0 and rng.random() < 0.02:  # a gap before the last segment
                ends[-2] -= datetime.timedelta(days=rng.randint(1, min(20, room)))
            home = None
            for start, end in zip(starts, ends):
                home = ("", "") if rng.random() < 0.027 else rng.choice(pool)
                sw.writerow([ident, home[0], home[1], start.isoformat(), end.isoformat()])
            bw.writerow([ident, birth.isoformat(), weeks, home[0], home[1]])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("records")
    parser.add_argument("out")
    parser.add_argument("--births", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    write(args.records, args.out, args.births, args.seed)


if __name__ == "__main__":
    main()
