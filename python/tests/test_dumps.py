"""What dumps writes of Python's own types, and errors that name the parameter."""

import datetime as dt
import math

import pytest

import kval
from kval import DateTime, Identifier, Label, Set, Symbol

UTC = dt.timezone.utc


def written(value):
    """The value written as IMAGE/V and read back."""
    text = kval.dumps(Label([("IMAGE", Label([("V", value)], kind="OBJECT"))]))
    return kval.loads(text, strict=True)["IMAGE"]["V"]


@pytest.mark.parametrize("value, kind, same", [
    ({1, 2, 3}, Set, lambda read, value: set(read) == value),
    (frozenset({"A", "B"}), Set, lambda read, value: frozenset(read) == value),
    (set(), Set, lambda read, value: read == []),
    (dt.date(2003, 7, 14), DateTime, lambda read, value: read.value == value),
    (dt.time(3, 12, 45, 182000), DateTime, lambda read, value: read.value == value),
    (dt.time(3, 12, tzinfo=dt.timezone(dt.timedelta(hours=-8))), DateTime, lambda read, value: read.value == value),
    (dt.datetime(2003, 7, 14, 3, 12, 45), DateTime, lambda read, value: read.value == value),
    (dt.datetime(2003, 7, 14, 3, 12, 45, 1, tzinfo=UTC), DateTime, lambda read, value: read.value == value),
    ('say "x"', Symbol, lambda read, value: read == value),
    ([dt.date(2020, 1, 1), {1}], list, lambda read, value: read[0].value == value[0] and read[1] == [1]),
])
def test_python_types_are_written_and_read_back_equal(value, kind, same):
    read = written(value)
    assert type(read) is kind and same(read, value)


def test_an_aware_datetime_in_utc_is_written_with_z():
    assert "2003-07-14T03:12:00Z" in kval.dumps({"T": dt.datetime(2003, 7, 14, 3, 12, tzinfo=UTC)})


@pytest.mark.parametrize("label, error, path", [
    ({"IMAGE": {"V": object()}}, TypeError, "IMAGE/V: "),
    ({"A": 1, "IMAGE": Label([("INNER", Label([("N", 2**64)]))])}, OverflowError, "IMAGE/INNER/N: "),
    ({"IMAGE": {"V": [1, [math.nan]]}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"V": "two\nlines"}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"V": "zero\0"}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"V": Identifier("two words")}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"A\nB": 1}}, ValueError, "IMAGE/A\nB: "),
    ({"IMAGE": {"": 1}}, ValueError, "IMAGE/: "),
    ({"IMAGE": {"V": 'it\'s "x"'}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"V": dt.time(1, 2, tzinfo=dt.timezone(dt.timedelta(seconds=5)))}}, ValueError, "IMAGE/V: "),
    ({"IMAGE": {"V": Set([b"raw"])}}, TypeError, "IMAGE/V: "),
    ({"IMAGE": {"V": "\ud800"}}, ValueError, "IMAGE/V: "),  # UnicodeEncodeError as the ValueError it is
])
def test_write_errors_name_the_parameter(label, error, path):
    for style in ("pvl", "isis", "pds3"):
        with pytest.raises(error) as raised:
            kval.dumps(label, style=style)
        assert str(raised.value).startswith(path)
