"""Labels and their values pickle and unpickle equal, of the same types: what a pool of
processes or a cluster needs to pass them around."""

import datetime as dt
import pickle

import pytest

import kval
from kval import DateTime, Identifier, Label, Quantity, Repair, Set, Symbol
from test_corpus import LABELS, load_or_none, needs_corpus

VALUES = [
    Identifier("MARS"),
    Symbol("N/A"),
    DateTime("2003-07-14T03:12:45.182Z"),
    DateTime(dt.date(2003, 7, 14)),
    Set([1, Identifier("A")]),
    Quantity(12.5, "KM"),
    Quantity(Set([1, 2]), "M"),
    Repair(8, "Illegal syntax.", 2, 1),
    Label([("LINES", 10), ("NOTE", None)], kind="OBJECT"),
    Label(),
]


def types_of(value):
    """The type of a value and of everything inside it."""
    if isinstance(value, Label):
        return (Label, value.kind, [(name, types_of(member)) for name, member in value.items()])
    if isinstance(value, (list, tuple)):
        return (type(value), [types_of(member) for member in value])
    return type(value)


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("value", VALUES, ids=lambda value: type(value).__name__)
def test_each_type_pickles_equal(value, protocol):
    again = pickle.loads(pickle.dumps(value, protocol))
    assert again == value and types_of(again) == types_of(value)


def test_a_label_keeps_its_repairs_through_pickle():
    label = kval.loads("A = 1\n'F' = RED\nEND\n")
    again = pickle.loads(pickle.dumps(label))
    assert again.repairs == label.repairs and again.repairs


def test_a_parse_error_pickles_with_its_place_and_label():
    with pytest.raises(kval.ParseError) as raised:
        kval.loads("A = 1\nB = = 2\nEND\n")
    again = pickle.loads(pickle.dumps(raised.value))
    assert type(again) is kval.ParseError and str(again) == str(raised.value)
    assert (again.message, again.code, again.line, again.column) == (
        raised.value.message, raised.value.code, raised.value.line, raised.value.column)
    assert again.label == raised.value.label == Label([("A", 1)])


@needs_corpus
def test_every_corpus_label_pickles_equal():
    read = 0
    for path in LABELS:
        label = load_or_none(path)
        if label is None:
            continue
        read += 1
        again = pickle.loads(pickle.dumps(label))
        assert again == label and types_of(again) == types_of(label), path
    assert read > 0
