"""Which unquoted words read as dates and times, and the datetime values they give."""

import datetime as dt
import pickle

import pytest

import kval
from kval import DateTime, Identifier

UTC = dt.timezone.utc


def zone(minutes):
    return dt.timezone(dt.timedelta(minutes=minutes))


@pytest.mark.parametrize("text, value", [
    ("2003-07-14", dt.date(2003, 7, 14)),
    ("2000-02-29", dt.date(2000, 2, 29)),
    ("2003-195", dt.date(2003, 7, 14)),
    ("2004-366", dt.date(2004, 12, 31)),
    ("0001-001", dt.date(1, 1, 1)),
    ("12:30", dt.time(12, 30)),
    ("23:59:59", dt.time(23, 59, 59)),
    ("03:12:45.5", dt.time(3, 12, 45, 500000)),
    ("03:12:45.123456789", dt.time(3, 12, 45, 123456)),  # beyond the microsecond: dropped
    ("03:12Z", dt.time(3, 12, tzinfo=UTC)),
    ("03:12:45z", dt.time(3, 12, 45, tzinfo=UTC)),
    ("03:12:45+05:30", dt.time(3, 12, 45, tzinfo=zone(330))),
    ("03:12:45-08", dt.time(3, 12, 45, tzinfo=zone(-480))),
    ("2003-07-14T03:12:45.182Z", dt.datetime(2003, 7, 14, 3, 12, 45, 182000, tzinfo=UTC)),
    ("2003-07-14T03:12:45.182", dt.datetime(2003, 7, 14, 3, 12, 45, 182000)),
    ("2003-195T03:12", dt.datetime(2003, 7, 14, 3, 12)),
    ("2003-07-14t00:00:00", dt.datetime(2003, 7, 14)),
    ("2003-07-14T03:12:45-00:30", dt.datetime(2003, 7, 14, 3, 12, 45, tzinfo=zone(-30))),
])
def test_dates_and_times_give_their_datetime_values(text, value):
    read = kval.loads("V = %s\nEND\n" % text)["V"]
    assert type(read) is DateTime and read == text
    assert read.value == value
    assert type(read.value) is type(value)
    assert getattr(read.value, "tzinfo", None) == getattr(value, "tzinfo", None)


@pytest.mark.parametrize("text", [
    "Cassini-Huygens", "CHANDRAYAAN-1", "MRO/HIRISE/889336232:10964/RED4/2",
    "$base/kernels/pck/lunar_de403_1950-2199_pa.bpc", "1:1", "525560580:87", "1974:088:18:04:52",
    "a-b", "-", "1-2",
    "2003-13-01", "2003-02-29", "2003-00-10", "2003-07-32", "2003-366", "2003-000", "0000-01-01",
    "2003-7-14", "03-07-14", "2003-07-14T", "2003-07-14T3:12", "2003-07-14X03:12",
    "24:00", "12:60", "12:30:60", "12:30:45.", "12:30:45.5.5", "12:3", "12:30+24", "12:30+05:60",
    "12:30ZZ", "12:30+", "12:30:45Z+01", "2003-07-14Z",
])
def test_other_words_with_dashes_or_colons_stay_identifiers(text):
    read = kval.loads("V = %s\nEND\n" % text)["V"]
    assert type(read) is Identifier and read == text
    with pytest.raises(ValueError):
        DateTime(text)


@pytest.mark.parametrize("value, text", [
    (dt.date(2003, 7, 14), "2003-07-14"),
    (dt.time(3, 12, 45, 182000), "03:12:45.182000"),
    (dt.datetime(2003, 7, 14, 3, 12, 45), "2003-07-14T03:12:45"),
    (dt.datetime(2003, 7, 14, 3, 12, 45, tzinfo=UTC), "2003-07-14T03:12:45Z"),
    (dt.datetime(2003, 7, 14, 3, 12, tzinfo=zone(90)), "2003-07-14T03:12:00+01:30"),
])
def test_date_times_are_made_from_datetime_values(value, text):
    made = DateTime(value)
    assert made == text and made.value == value


def test_a_date_time_of_another_type_is_refused():
    with pytest.raises(TypeError):
        DateTime(20030714)


def test_date_times_in_sets_sequences_and_quantities():
    label = kval.loads("S = {2003-07-14, A-B}\nQ = (12:30, 1) <UTC>\nEND\n")
    assert [type(member) for member in label["S"]] == [DateTime, Identifier]
    assert type(label["Q"].value[0]) is DateTime


def test_a_date_time_pickles_as_itself():
    again = pickle.loads(pickle.dumps(DateTime("2003-195T03:12Z")))
    assert type(again) is DateTime and again.value == dt.datetime(2003, 7, 14, 3, 12, tzinfo=UTC)
