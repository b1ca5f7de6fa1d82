"""The Python shapes of a label: an ordered multimapping for aggregates, a list type for
sets, string types that remember how a string was written, and a value with units."""

from collections import namedtuple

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
    """A date or time, kept as its text (``2003-07-14T03:12:45.182Z``): the label's own
    precision and time scale are kept, which a conversion to datetime would lose."""

    __slots__ = ()

    def __repr__(self):
        return "DateTime(" + str.__repr__(self) + ")"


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


_MISSING = object()


class Label:
    """An aggregate of a label: an ordered multimapping from names to values, in the order
    of the label, repeated names kept. ``label["IMAGE"]["LINES"]`` gives the first value of
    each name; ``getall`` every value of a name; ``items()`` every pair in order. Groups
    and objects are Labels too, told apart by ``kind`` ("GROUP" or "OBJECT"; None for the
    whole label). A label that was read carries ``repairs``: what the lenient reader
    mended, as Repair tuples."""

    __slots__ = ("_items", "kind", "repairs", "source")

    def __init__(self, items=(), kind=None, **named):
        if kind not in (None, "GROUP", "OBJECT"):
            raise ValueError("kind must be None, 'GROUP' or 'OBJECT'")
        self.kind = kind
        self.repairs = []
        pairs = items.items() if hasattr(items, "items") else items
        self._items = [(str(key), value) for key, value in pairs]
        self._items.extend(named.items())

    @classmethod
    def _from_items(cls, items, kind):
        label = cls.__new__(cls)
        label._items = items
        label.kind = kind
        label.repairs = []
        return label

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
        self._items.append((str(key), value))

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
        self._items.append((str(key), value))

    def insert(self, index, key, value):
        """Adds a pair before the pair at index."""
        self._items.insert(index, (str(key), value))

    def pop(self, key, default=_MISSING):
        """Removes the first value of the name and returns it."""
        for at, (name, value) in enumerate(self._items):
            if name == key:
                del self._items[at]
                return value
        if default is _MISSING:
            raise KeyError(key)
        return default

    def keys(self):
        return [name for name, _ in self._items]

    def values(self):
        return [value for _, value in self._items]

    def items(self):
        return list(self._items)
