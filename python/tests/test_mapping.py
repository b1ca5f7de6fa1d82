"""Label as a collections.abc.MutableMapping: the protocol's methods on a multimapping."""

from collections.abc import Mapping, MutableMapping

import pytest

import kval
from kval import Label


def sample():
    return kval.loads("A = 1\nB = 2\nA = 3\nEND\n")


def test_a_label_is_a_mutable_mapping():
    label = sample()
    assert isinstance(label, MutableMapping) and isinstance(label, Mapping)
    assert issubclass(Label, MutableMapping)


@pytest.mark.parametrize("change, items, returned", [
    (lambda label: label.setdefault("A", 9), [("A", 1), ("B", 2), ("A", 3)], 1),
    (lambda label: label.setdefault("C", 9), [("A", 1), ("B", 2), ("A", 3), ("C", 9)], 9),
    (lambda label: label.update({"B": 5, "D": 6}), [("A", 1), ("B", 5), ("A", 3), ("D", 6)], None),
    (lambda label: label.update([("A", 7)], E=8), [("A", 7), ("B", 2), ("E", 8)], None),
    (lambda label: label.popitem(), [("A", 1), ("B", 2)], ("A", 3)),
    (lambda label: label.pop("A"), [("B", 2), ("A", 3)], 1),
    (lambda label: label.pop("Z", None), [("A", 1), ("B", 2), ("A", 3)], None),
    (lambda label: label.clear(), [], None),
])
def test_mutable_mapping_methods(change, items, returned):
    label = sample()
    assert change(label) == returned
    assert label.items() == items


def test_mapping_reads():
    label = sample()
    assert list(label) == ["A", "B", "A"] and len(label) == 3
    assert label.get("B") == 2 and label.get("Z") is None
    assert "A" in label and "Z" not in label
    assert dict(label) == {"A": 1, "B": 2}  # the first value of each name


def test_popitem_of_an_empty_label_raises():
    with pytest.raises(KeyError):
        Label().popitem()


@pytest.mark.parametrize("build", [
    lambda: Label([(1, 2)]),
    lambda: Label([("A",)]),
    lambda: Label([5]),
    lambda: Label().append(1, 2),
    lambda: Label().insert(0, b"A", 2),
    lambda: Label().__setitem__(None, 2),
])
def test_names_that_are_not_str_are_refused(build):
    with pytest.raises(TypeError):
        build()
