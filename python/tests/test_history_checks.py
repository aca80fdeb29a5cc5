"""history() and pregnancy(): a verdict for every window, the input checked in the user's terms, fixed columns."""
import numpy as np
import pandas as pd
import pytest

import gridmean


@pytest.fixture(scope="module")
def places(programs, data):
    """(latitude, longitude) of a located record and of one on a cell without data."""
    records = pd.read_csv(data / "records.csv")
    v = gridmean.explain(records, data, program=programs)
    at = {o: records.iloc[v.loc[v["outcome"] == o, "row"].iloc[0]] for o in ("located", "no_data_cell")}
    return {o: (r.latitude, r.longitude) for o, r in at.items()}


def day(text):
    return pd.Timestamp(text) if text else pd.NaT


def test_every_window_has_a_verdict(programs, data, places):
    lat, lon = places["located"]
    nd_lat, nd_lon = places["no_data_cell"]
    # (idnumber, latitude, longitude, start, end) of the segments; ids are text.
    segments = pd.DataFrame([
        ("swapped", lon, lat, "1999-01-01", "2003-12-31"),
        ("no place", np.nan, np.nan, "1999-01-01", "2003-12-31"),
        ("no data", nd_lat, nd_lon, "1999-01-01", "2003-12-31"),
        ("moved", lat, lon, "2000-01-01", "2000-06-30"),
        ("moved", np.nan, np.nan, "2000-07-01", "2000-12-31"),
        ("gap", lat, lon, "2000-01-01", "2000-03-31"),
        ("gap", lat, lon, "2000-05-01", "2000-12-31"),
    ], columns=["idnumber", "latitude", "longitude", "start", "end"])
    # (idnumber, start, end, verdict, days_no_segment, days_missing_place, days_outside_domains, days_no_data_cell)
    cases = [
        ("swapped", "2001-01-01", "2001-03-31", "outside_domains", 0, 0, 90, 0),
        ("no place", "2001-01-01", "2001-03-31", "missing_place", 0, 90, 0, 0),
        ("no data", "2001-01-01", "2001-03-31", "no_data_cell", 0, 0, 0, 90),
        ("moved", "2000-06-01", "2000-07-30", "located", 0, 30, 0, 0),
        ("gap", "2000-03-01", "2000-05-31", "located", 30, 0, 0, 0),
        ("nobody", "2001-01-01", "2001-01-31", "no_segment", 31, 0, 0, 0),
        ("moved", "2005-01-01", "2005-01-31", "window_outside_period", 0, 0, 0, 0),
        ("moved", None, None, "no_window", 0, 0, 0, 0),
    ]
    windows = pd.DataFrame({"idnumber": [c[0] for c in cases], "start": [day(c[1]) for c in cases],
                            "end": [day(c[2]) for c in cases]})
    for missing in ("zero", "omit"):
        with pytest.warns(gridmean.GridmeanWarning, match=r"segments rows 0 \(positions from 0\): latitude beyond 90 "
                          r"degrees: latitude and longitude swapped\?"):
            h = gridmean.history(segments, windows, data, program=programs, missing=missing)
        assert h["idnumber"].tolist() == windows["idnumber"].tolist()
        assert h["verdict"].tolist() == [c[3] for c in cases]
        got = h[["days_no_segment", "days_missing_place", "days_outside_domains", "days_no_data_cell"]]
        assert got.to_numpy().tolist() == [list(c[4:]) for c in cases]
        assert h["pm25"].notna().tolist() == [c[3] == "located" for c in cases]
    assert h["days_asked"].dtype == "Int64" and h["days_asked"].isna().tolist() == [False] * 7 + [True]
    # A threshold over the window's days inside the period: 30 of 60 days have no place.
    h = gridmean.history(segments.iloc[1:], windows.iloc[[3]], data, program=programs, min_coverage=0.6)
    assert h["verdict"].tolist() == ["below_coverage"] and h["pm25"].isna().all()


@pytest.mark.parametrize("change,message", [
    (lambda s, w: (s.assign(end=s["start"]).iloc[[0, 0]], w), r"segments of one person overlap: rows 0 and 1"),
    (lambda s, w: (s.assign(start=[day("2002-01-01"), day("2000-01-01")]), w),
     r"segments: end before start in rows 0"),
    (lambda s, w: (s.assign(start=[pd.NaT, day("2001-01-01")]), w),
     r"segments column 'start': missing dates in rows 0"),
    (lambda s, w: (s.assign(start=["01/02/2000", "2001-01-01"]), w),
     r"segments column 'start': text that is not a date YYYY-MM-DD in rows 0 .*not guessed"),
    (lambda s, w: (s, w.assign(end=["31/12/2001"])), r"windows column 'end': text that is not a date"),
    (lambda s, w: (s.rename(columns={"longitude": "longtitude"}), w),
     r"segments lack the column\(s\) longitude; history\(\) needs idnumber, start and end"),
    (lambda s, w: (s.assign(latitude=[37.8, np.inf]), w),
     r"segments cannot be given to gridmean:\n  column 'latitude': values that are not finite numbers in rows 1 "),
    (lambda s, w: (s, w.drop(columns=["start"])), r"windows lack the column\(s\) start"),
])
def test_input_refused_in_the_users_terms(programs, data, places, change, message):
    lat, lon = places["located"]
    segments = pd.DataFrame({"idnumber": ["a", "a"], "latitude": [lat, lat], "longitude": [lon, lon],
                             "start": [day("2000-01-01"), day("2001-01-01")],
                             "end": [day("2000-12-31"), day("2001-12-31")]})
    windows = pd.DataFrame({"idnumber": ["a"], "start": [day("2000-02-01")], "end": [day("2001-05-31")]})
    s, w = change(segments, windows)
    with pytest.raises(ValueError, match=message):
        gridmean.history(s, w, data, program=programs)


@pytest.mark.parametrize("kwargs,message", [
    ({"conception": ["2001-05-01"]}, r"pregnancies outside 20 to 45 weeks from conception to birth in rows 0"),
    ({"gestation_weeks": [280]}, r"rows 0 .*the first lasts 280 weeks.*weeks given in days"),
    ({"conception": ["01/06/2000"]}, r"conception: text that is not a date YYYY-MM-DD"),
])
def test_implausible_pregnancies_and_ambiguous_dates_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        gridmean.pregnancy(["2001-03-15"], **kwargs)


def test_time_zone_aware_dates_are_the_day_on_their_own_clock():
    birth = pd.Series(pd.to_datetime(["2001-03-15 23:30"]).tz_localize("US/Pacific"))
    w = gridmean.pregnancy(birth, gestation_weeks=[40])
    assert str(w["end"].iloc[0].date()) == "2001-03-15"


def test_the_same_columns_and_types_whatever_the_input(programs, data, places):
    lat, lon = places["located"]
    segments = pd.DataFrame({"idnumber": [7], "latitude": [lat], "longitude": [lon],
                             "start": [day("2000-01-01")], "end": [day("2002-12-31")]})
    windows = pd.DataFrame({"idnumber": [7, 8], "start": [day("2000-02-01")] * 2, "end": [day("2000-05-31")] * 2})
    full = gridmean.history(segments, windows, data, program=programs)
    for s, w in ((segments.iloc[:0], windows), (segments, windows.iloc[:0]), (segments.iloc[:0], windows.iloc[:0])):
        h = gridmean.history(s, w, data, program=programs)
        assert list(h.columns) == list(full.columns) and len(h) == len(w)
        assert h.dtypes.astype(str).tolist() == full.dtypes.astype(str).tolist()
    assert "pm25" in full.columns and full["days_asked"].dtype == "Int64"


def test_text_identifiers_come_back_unchanged(programs, data):
    records = pd.read_csv(data / "records.csv")
    records["idnumber"] = "person-" + records["idnumber"].astype(str)
    s = gridmean.run(records, data, program=programs).summary
    assert s["idnumber"].tolist() == records["idnumber"].iloc[s["row"]].tolist()
