"""The Python shapes of a label: an ordered multimapping for aggregates, a list type for
sets, string types that remember how a string was written, and a value with units."""

import datetime
from collections import namedtuple
from collections.abc import MutableMapping

from . import _kval
from ._kval import date_time_parts, fill_label

__all__ = ["Label", "Set", "Quantity", "Identifier", "Symbol", "DateTime", "Repair", "ParseError"]


class Quantity(namedtuple("Quantity", ["value", "units"])):
    """A value with units: ``Quantity(2.5, "KM")`` is written ``2.5 <KM>``. The value may be
    a number, a string, a list (a sequence) or a Set."""

    __slots__ = ()


class Set(list):
    """A PVL set, ``{a, b}``: a list whose order and duplicates are kept as read."""

    __slots__ = ()

    def __repr__(self):
        return "Set(" + list.__repr__(self) + ")"


class Identifier(str):
    """A string written bare in the label, such as ``MARS`` in ``TARGET = MARS``."""

    __slots__ = ()

    def __repr__(self):
        return "Identifier(" + str.__repr__(self) + ")"


class Symbol(str):
    """A string written between apostrophes, such as ``'N/A'``."""

    __slots__ = ()

    def __repr__(self):
        return "Symbol(" + str.__repr__(self) + ")"


class DateTime(str):
    """A date, a time or both, kept as its text (``2003-07-14T03:12:45.182Z``), so that the
    label's own precision is written back; ``value`` gives it as a ``datetime.date``,
    ``datetime.time`` or ``datetime.datetime``. The forms are YYYY-MM-DD and YYYY-DDD (day
    of the year) for a date; hh:mm, hh:mm:ss and hh:mm:ss.fff for a time, with a zone Z,
    ±hh or ±hh:mm or none; a date, "T" and a time for both. Made from a str in one of these
    forms (else ValueError) or from a date, time or datetime."""

    __slots__ = ()

    def __new__(cls, text):
        if isinstance(text, (datetime.date, datetime.time)):
            text = _iso_text(text)
        if not isinstance(text, str):
            raise TypeError("a DateTime is made from a str, date, time or datetime, not %s" % type(text).__name__)
        if date_time_parts(text) is None:
            raise ValueError("not a date or time: %r" % text)
        return str.__new__(cls, text)

    @property
    def value(self):
        """The date or time as datetime gives it: a time zone only when the label wrote one
        (Z as UTC), digits of a second beyond the microsecond dropped."""
        date, time, zone = date_time_parts(self)
        zone = None if zone is None else _zone(zone)
        if time is None:
            return datetime.date(*date)
        if date is None:
            return datetime.time(*time, tzinfo=zone)
        return datetime.datetime(*date, *time, tzinfo=zone)

    def __repr__(self):
        return "DateTime(" + str.__repr__(self) + ")"


def _zone(minutes):
    return datetime.timezone.utc if minutes == 0 else datetime.timezone(datetime.timedelta(minutes=minutes))


def _iso_text(value):
    """A date, time or datetime as the text DateTime reads: UTC written Z."""
    text = value.isoformat()
    return text[:-6] + "Z" if text.endswith("+00:00") else text


class Repair(namedtuple("Repair", ["code", "message", "line", "column"])):
    """A fault the lenient reader repaired: the library's code and message, and where it
    was (line and byte column from 1; 0 when the place cannot be known)."""

    __slots__ = ()


class ParseError(ValueError):
    """A label that could not be read whole: the message, the code, the line and byte column
    (from 1; 0 when unknown) of the fault, and ``label``, the Label of the statements read
    before it (None when nothing could be read)."""

    def __init__(self, message, code=0, line=0, column=0, label=None):
        where = " (line %d, column %d)" % (line, column) if line else ""
        super().__init__(message + where)
        self.message = message
        self.code = code
        self.line = line
        self.column = column
        self.label = label

    def __reduce__(self):
        # Raised in a worker process and sent back whole.
        return type(self), (self.message, self.code, self.line, self.column, self.label)


_MISSING = object()


class Label(MutableMapping):
    """An aggregate of a label: an ordered multimapping from names to values, in the order
    of the label, repeated names kept. ``label["IMAGE"]["LINES"]`` gives the first value of
    each name; ``getall`` every value of a name; ``items()`` every pair in order. Groups
    and objects are Labels too, told apart by ``kind`` ("GROUP" or "OBJECT"; None for the
    whole label). A label that was read carries ``repairs``: what the lenient reader
    mended, as Repair tuples. A Label is a MutableMapping whose keys(), values() and items()
    are lists of every pair in order; ``label[name] = value`` replaces every value of the
    name."""

    # A Label that was read holds its part of the tree in _node and makes _items from it
    # when first used (__getattr__ is asked only while the slot is empty).
    __slots__ = ("_items", "_node", "kind", "repairs", "source")

    def __init__(self, items=(), kind=None, **named):
        if kind not in (None, "GROUP", "OBJECT"):
            raise ValueError("kind must be None, 'GROUP' or 'OBJECT'")
        self.kind = kind
        self.repairs = []
        pairs = items.items() if hasattr(items, "items") else items
        self._items = [_pair(pair) for pair in pairs]
        self._items.extend(named.items())

    @classmethod
    def _from_items(cls, items, kind):
        label = cls.__new__(cls)
        label._items = items
        label.kind = kind
        label.repairs = []
        return label

    def __getattr__(self, name):
        if name == "_items":
            return fill_label(self)
        if name == "repairs":  # a group or object read: none of its own
            self.repairs = []
            return self.repairs
        raise AttributeError(name)

    def __getitem__(self, key):
        for name, value in self._items:
            if name == key:
                return value
        raise KeyError(key)

    def __setitem__(self, key, value):
        """Replaces the first value of the name and drops its other values; appends the
        pair when the name is new."""
        for at, (name, _) in enumerate(self._items):
            if name == key:
                self._items[at] = (name, value)
                self._items[at + 1:] = [pair for pair in self._items[at + 1:] if pair[0] != key]
                return
        self._items.append((_name(key), value))

    def __delitem__(self, key):
        kept = [pair for pair in self._items if pair[0] != key]
        if len(kept) == len(self._items):
            raise KeyError(key)
        self._items = kept

    def __contains__(self, key):
        return any(name == key for name, _ in self._items)

    def __iter__(self):
        return (name for name, _ in self._items)

    def __len__(self):
        return len(self._items)

    def __eq__(self, other):
        if not isinstance(other, Label):
            return NotImplemented
        return self.kind == other.kind and self._items == other._items

    __hash__ = None

    def __repr__(self):
        head = "Label(" + repr(self._items)
        return head + (", kind=%r)" % self.kind if self.kind else ")")

    def get(self, key, default=None):
        for name, value in self._items:
            if name == key:
                return value
        return default

    def getall(self, key):
        """Every value of the name, in label order (an empty list when it is absent)."""
        return [value for name, value in self._items if name == key]

    getlist = getall

    def append(self, key, value):
        """Adds a pair at the end, even when the name is already there."""
        self._items.append((_name(key), value))

    def insert(self, index, key, value):
        """Adds a pair before the pair at index."""
        self._items.insert(index, (_name(key), value))

    def pop(self, key, default=_MISSING):
        """Removes the first value of the name and returns it."""
        for at, (name, value) in enumerate(self._items):
            if name == key:
                del self._items[at]
                return value
        if default is _MISSING:
            raise KeyError(key)
        return default

    def popitem(self):
        """Removes the last pair and returns it."""
        if not self._items:
            raise KeyError("popitem(): the label is empty")
        return self._items.pop()

    def clear(self):
        self._items = []

    def __reduce__(self):
        return _label_of_state, (self._items, self.kind, self.repairs, getattr(self, "source", None))

    def keys(self):
        return [name for name, _ in self._items]

    def values(self):
        return [value for _, value in self._items]

    def items(self):
        return list(self._items)

    def data_location(self, name, path=None):
        """Where the data object NAME lies (a DataLocation; KeyError when the label has no such
        object), from the label as it now is and its file: path, else the file it was loaded from."""
        return _kval.data_location(self, name, path)

    def data_locations(self, path=None):
        """Where each data object of the label lies, in the label's order (see data_location)."""
        return _kval.data_locations(self, path)


def _name(key):
    if not isinstance(key, str):
        raise TypeError("a label name is a str, not %s" % type(key).__name__)
    return str(key)


def _pair(pair):
    try:
        key, value = pair
    except (TypeError, ValueError):
        raise TypeError("label items are (name, value) pairs, not %r" % (pair,)) from None
    return _name(key), value


def _label_of_state(items, kind, repairs, source=None):
    label = Label._from_items(items, kind)
    label.repairs = repairs
    if source is not None:
        label.source = source
    return label
