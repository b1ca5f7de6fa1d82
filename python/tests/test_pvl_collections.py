"""The collections of kval.pvl behave as pvl documents its ordered multidicts."""

import collections.abc
import pickle

import pytest

import kval.pvl as pvl
from kval.pvl.collections import OrderedMultiDict, PVLGroup, PVLModule, PVLObject


def sample():
    return PVLModule([("a", 1), ("b", 2), ("a", 3), ("g", PVLGroup(x=1))])


def test_construction_from_pairs_mappings_and_keywords():
    assert PVLModule([("a", 1)], b=2).items() == [("a", 1), ("b", 2)]
    assert PVLModule({"a": 1}).items() == [("a", 1)]
    assert PVLModule(sample()) == sample()
    with pytest.raises(TypeError):
        PVLModule([(1, 2)])


@pytest.mark.parametrize("operation, result", [
    (lambda m: m["a"], 1),
    (lambda m: m[0], ("a", 1)),
    (lambda m: m[-1][0], "g"),
    (lambda m: m[1:3], [("b", 2), ("a", 3)]),
    (lambda m: m.getall("a"), [1, 3]),
    (lambda m: m.getlist("a"), [1, 3]),
    (lambda m: m.getlist("none"), []),
    (lambda m: m.getall("none", []), []),
    (lambda m: m.get("none", 7), 7),
    (lambda m: m.keys(), ["a", "b", "a", "g"]),
    (lambda m: m.values()[:3], [1, 2, 3]),
    (lambda m: list(m), ["a", "b", "a", "g"]),
    (lambda m: len(m), 4),
    (lambda m: "a" in m and "x" not in m, True),
    (lambda m: m.key_index("a", 1), 2),
])
def test_lookups(operation, result):
    assert operation(sample()) == result


G = ("g", PVLGroup(x=1))


@pytest.mark.parametrize("edit, items", [
    (lambda m: m.__setitem__("a", 9), [("a", 9), ("b", 2), G]),
    (lambda m: m.__setitem__("c", 9), [("a", 1), ("b", 2), ("a", 3), G, ("c", 9)]),
    (lambda m: m.__delitem__("a"), [("b", 2), G]),
    (lambda m: m.__delitem__(0), [("b", 2), ("a", 3), G]),
    (lambda m: m.append("a", 4), [("a", 1), ("b", 2), ("a", 3), G, ("a", 4)]),
    (lambda m: m.insert(1, "z", 0), [("a", 1), ("z", 0), ("b", 2), ("a", 3), G]),
    (lambda m: m.insert(0, [("y", 1), ("z", 0)]), [("y", 1), ("z", 0), ("a", 1), ("b", 2), ("a", 3), G]),
    (lambda m: m.insert_before("b", [("z", 0)]), [("a", 1), ("z", 0), ("b", 2), ("a", 3), G]),
    (lambda m: m.insert_after("a", {"z": 0}, 1), [("a", 1), ("b", 2), ("a", 3), ("z", 0), G]),
    (lambda m: m.insert_after("a", [("z", 0)]), [("a", 1), ("z", 0), ("b", 2), ("a", 3), G]),
    (lambda m: m.extend([("c", 5)], d=6), [("a", 1), ("b", 2), ("a", 3), G, ("c", 5), ("d", 6)]),
    (lambda m: m.discard("a"), [("b", 2), G]),
    (lambda m: m.pop("a"), [("b", 2), ("a", 3), G]),
    (lambda m: m.popitem(), [("a", 1), ("b", 2), ("a", 3)]),
    (lambda m: m.update({"b": 8}), [("a", 1), ("b", 8), ("a", 3), G]),
    (lambda m: m.clear(), []),
])
def test_edits_keep_the_order(edit, items):
    module = sample()
    edit(module)
    assert module.items() == items


@pytest.mark.parametrize("call, error", [
    (lambda m: m["none"], KeyError),
    (lambda m: m.getall("none"), KeyError),
    (lambda m: m.insert_before("none", [("z", 0)]), KeyError),
    (lambda m: m.insert_after("a", [("z", 0)], 2), KeyError),
    (lambda m: m.pop("none"), KeyError),
    (lambda m: PVLModule().popitem(), KeyError),
    (lambda m: m.__delitem__("none"), KeyError),
    (lambda m: m.__setitem__(1, 2), TypeError),
    (lambda m: m.insert(0, "a", 1, 2), TypeError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call(sample())


def test_equality_is_of_kind_and_items_in_order():
    assert sample() == sample() and sample().copy() == sample()
    assert PVLModule(a=1, b=2) != PVLModule(b=2, a=1)
    assert PVLGroup(a=1) != PVLObject(a=1) and PVLGroup(a=1) != PVLModule(a=1)
    assert PVLModule(a=1) != {"a": 1}


def test_kinds_and_abstract_types():
    assert isinstance(PVLObject(), pvl.collections.PVLAggregation) and not isinstance(PVLObject(), PVLGroup)
    assert not isinstance(PVLGroup(), PVLModule)
    assert isinstance(sample(), collections.abc.MutableMapping) and isinstance(sample(), OrderedMultiDict)
    assert issubclass(pvl.Units, pvl.Quantity) and pvl.Quantity(1, "m") == (1, "m")


def test_collections_pickle_equal():
    module = pvl.loads("A = 1\nB =\nOBJECT = O\n  T = 2003-07-14\nEND_OBJECT = O\nEND\n")
    copy = pickle.loads(pickle.dumps(module))
    assert copy == module and type(copy["O"]) is PVLObject
    assert isinstance(copy["B"], pvl.EmptyValueAtLine) and copy["B"].lineno == module["B"].lineno
