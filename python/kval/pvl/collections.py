"""The containers of a label as pvl programs use them: ordered multidicts for the module,
its groups and its objects, and a value with units."""

from collections import abc
from typing import Any, Iterable, Iterator, List, MutableMapping, Optional, Tuple, Union, cast

import kval as _kval
# The library reads the data objects of any mapping of names to values.
from kval import _kval as _native  # type: ignore[attr-defined]

__all__ = ["MutableMappingSequence", "OrderedMultiDict", "PVLModule", "PVLAggregation", "PVLGroup",
           "PVLObject", "Quantity", "Units"]

_MISSING: Any = object()

Pair = Tuple[str, Any]


class Quantity(_kval.Quantity):
    """A value with units, ``Quantity(12.5, "KM")`` for ``12.5 <KM>``; a kval.Quantity, so
    that kval writes it as it is."""

    __slots__ = ()


class Units(Quantity):
    """The older name of Quantity."""

    __slots__ = ()


def _pairs_of(items: Any) -> List[Pair]:
    if isinstance(items, abc.Mapping):
        items = items.items()
    pairs = []
    for pair in items:
        key, value = pair
        if not isinstance(key, str):
            raise TypeError("a name is a str, not %s" % type(key).__name__)
        pairs.append((key, value))
    return pairs


class MutableMappingSequence(MutableMapping[str, Any]):
    """A mapping whose items also form a sequence: ``[name]`` looks up by name, ``[index]``
    and ``[slice]`` by position."""


class OrderedMultiDict(MutableMappingSequence):
    """Names and values in the order given, a name possibly several times: ``[name]`` gives
    its first value, ``getall`` every one; ``[index]`` the (name, value) pair there."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        if len(args) > 1:
            raise TypeError("%s takes at most one positional argument" % type(self).__name__)
        self._items: List[Pair] = _pairs_of(args[0]) if args else []
        self._items.extend(kwargs.items())

    def __getitem__(self, key: Any) -> Any:
        if isinstance(key, (int, slice)):
            return self._items[key]
        for name, value in self._items:
            if name == key:
                return value
        raise KeyError(key)

    def __setitem__(self, key: str, value: Any) -> None:
        """Gives the name this one value: its first place keeps it, its other places go."""
        if not isinstance(key, str):
            raise TypeError("a name is a str, not %s" % type(key).__name__)
        for at, (name, _) in enumerate(self._items):
            if name == key:
                self._items[at] = (key, value)
                self._items[at + 1:] = [pair for pair in self._items[at + 1:] if pair[0] != key]
                return
        self._items.append((key, value))

    def __delitem__(self, key: Any) -> None:
        if isinstance(key, (int, slice)):
            del self._items[key]
            return
        kept = [pair for pair in self._items if pair[0] != key]
        if len(kept) == len(self._items):
            raise KeyError(key)
        self._items = kept

    def __iter__(self) -> Iterator[str]:
        return iter([name for name, _ in self._items])

    def __len__(self) -> int:
        return len(self._items)

    def __contains__(self, key: object) -> bool:
        return any(name == key for name, _ in self._items)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, OrderedMultiDict):
            return NotImplemented
        return _kind_of(self) is _kind_of(other) and self._items == other._items

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "%s(%r)" % (type(self).__name__, self._items)

    def keys(self) -> List[str]:  # type: ignore[override]
        return [name for name, _ in self._items]

    def values(self) -> List[Any]:  # type: ignore[override]
        return [value for _, value in self._items]

    def items(self) -> List[Pair]:  # type: ignore[override]
        return list(self._items)

    def getall(self, key: str, default: Any = _MISSING) -> List[Any]:
        """Every value of the name, in order; KeyError (or the default) when it is absent."""
        found = [value for name, value in self._items if name == key]
        if found:
            return found
        if default is _MISSING:
            raise KeyError(key)
        return cast(List[Any], default)

    def getlist(self, key: str) -> List[Any]:
        """Every value of the name, in order; an empty list when it is absent."""
        return [value for name, value in self._items if name == key]

    def append(self, key: str, value: Any) -> None:
        """Adds the pair at the end, even when the name is there already."""
        self._items.extend(_pairs_of([(key, value)]))

    def extend(self, *args: Any, **kwargs: Any) -> None:
        """Adds the pairs of a mapping or of an iterable of pairs, then the keywords."""
        for items in args:
            self._items.extend(_pairs_of(items))
        self._items.extend(kwargs.items())

    def insert(self, index: int, *args: Any) -> None:
        """Adds before the pair at index: a name and a value, or a mapping or an iterable of
        pairs."""
        pairs = _pairs_of([args]) if len(args) == 2 else _pairs_of(args[0]) if len(args) == 1 else None
        if pairs is None:
            raise TypeError("insert takes a name and a value, or one collection of pairs")
        self._items[index:index] = pairs

    def key_index(self, key: str, instance: int = 0) -> int:
        """The position of the name's occurrence counted from 0; KeyError when there is none."""
        places = [at for at, (name, _) in enumerate(self._items) if name == key]
        if not -len(places) <= instance < len(places):
            raise KeyError("%r has no occurrence %d" % (key, instance))
        return places[instance]

    def insert_before(self, key: str, new_item: Any, instance: int = 0) -> None:
        """Adds the pairs of new_item (a mapping or an iterable of pairs) before that
        occurrence of the name."""
        self.insert(self.key_index(key, instance), new_item)

    def insert_after(self, key: str, new_item: Any, instance: int = 0) -> None:
        """Adds the pairs of new_item after that occurrence of the name."""
        self.insert(self.key_index(key, instance) + 1, new_item)

    def discard(self, key: str) -> None:
        """Removes every value of the name, if any."""
        self._items = [pair for pair in self._items if pair[0] != key]

    def pop(self, key: Any, default: Any = _MISSING) -> Any:
        """Removes the name's first value and returns it; an index removes that pair."""
        if isinstance(key, int):
            return self._items.pop(key)
        for at, (name, value) in enumerate(self._items):
            if name == key:
                del self._items[at]
                return value
        if default is _MISSING:
            raise KeyError(key)
        return default

    def popitem(self) -> Pair:
        """Removes the last pair and returns it."""
        if not self._items:
            raise KeyError("popitem(): %s is empty" % type(self).__name__)
        return self._items.pop()

    def clear(self) -> None:
        self._items = []

    def copy(self) -> "OrderedMultiDict":
        return type(self)(self._items)


class PVLModule(OrderedMultiDict):
    """A whole label. One that load read from a file keeps the file's name in ``source``,
    which data_location uses to find the data objects' files."""

    source: Optional[str] = None

    def data_location(self, name: str, path: Any = None) -> _kval.DataLocation:
        """Where the data object NAME lies, as kval.Label.data_location gives it (KeyError
        when the label has no such object), from the module as it now is."""
        location: _kval.DataLocation = _native.data_location(self, name, self._file(path))
        return location

    def data_locations(self, path: Any = None) -> List[_kval.DataLocation]:
        """Where each data object of the module lies, in the label's order."""
        locations: List[_kval.DataLocation] = _native.data_locations(self, self._file(path))
        return locations

    def _file(self, path: Any) -> Any:
        return self.source if path is None else path


class PVLAggregation(OrderedMultiDict):
    """A group or an object of a label."""


class PVLGroup(PVLAggregation):
    """A GROUP of a label."""


class PVLObject(PVLAggregation):
    """An OBJECT of a label."""


def _kind_of(collection: OrderedMultiDict) -> Optional[type]:
    for kind in (PVLObject, PVLGroup, PVLModule):
        if isinstance(collection, kind):
            return kind
    return None


Aggregate = Union[PVLModule, PVLGroup, PVLObject]


def aggregate_of(kind: Optional[str], items: Iterable[Pair]) -> Aggregate:
    """The collection of a kval kind: None, "GROUP" or "OBJECT"."""
    made: Aggregate = PVLObject() if kind == "OBJECT" else PVLGroup() if kind == "GROUP" else PVLModule()
    made._items = list(items)
    return made


def kind_name(collection: Any) -> Optional[str]:
    """The kval kind of a collection: "OBJECT", "GROUP" (also a mapping that is not a
    collection of here) or None for a module."""
    if isinstance(collection, PVLObject):
        return "OBJECT"
    if isinstance(collection, PVLModule):
        return None
    return "GROUP"
