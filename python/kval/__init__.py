"""Reading and writing PVL labels (PDS3/ODL, VICAR, ISIS) with the KVAL library.

    import kval
    label = kval.load("image.lbl")
    lines = label["IMAGE"]["LINES"]
    label["IMAGE"]["NOTE"] = "checked"
    kval.dump(label, "image_edited.lbl")

    with kval.edit("image.lbl") as document:   # only the edited lines change
        document.set("IMAGE/LINES", 2048)
        document.add("IMAGE/NOTE", '"checked"')

A label is a Label: an ordered multimapping (a collections.abc.MutableMapping) whose
groups and objects are Labels too, made from the tree read when first used. Values are
int, float, str (Identifier, Symbol and DateTime are str types that remember how the label
wrote them; DateTime.value is the date or time), list for a sequence, Set for a set, and
Quantity for a value with units. A name without a value has the value None. Labels,
values and ParseError pickle, for pools of processes and clusters.
"""

import contextlib
import io
import math
import os

from . import _kval
from ._types import DateTime, Identifier, Label, ParseError, Quantity, Repair, Set, Symbol

__all__ = ["load", "loads", "dump", "dumps", "Document", "edit", "EditError", "Label", "Set", "Quantity", "Identifier", "Symbol",
           "DateTime", "Repair", "ParseError", "DEFAULT_LIMIT"]

#: The library's own limit for a label (256 KiB), for limit=: load and loads read the
#: whole label unless given a limit.
DEFAULT_LIMIT = _kval.DEFAULT_LIMIT

#: What Label.data_location gives: name, file, found, offset, size, truncated.
DataLocation = _kval.DataLocation


def _label_of(outcome, strict, source):
    (label, verdict, code, message, line, column, repairs, system_error,
     eol_code, eol_message) = outcome
    if system_error:
        raise OSError(system_error, os.strerror(system_error), source)
    if label is None:
        if code == 1:
            raise MemoryError(message)
        raise ParseError(message, code, line, column)
    label.repairs = [Repair(*repair) for repair in repairs]
    label.source = source
    # The library's verdict decides: a read that stopped at a fault or was cut raises, with
    # the part read before it; strict reading raises on a repair as well.
    if verdict in ("stopped", "cut"):
        if verdict == "cut":
            message += " Read it with limit=None, or a larger limit, to get all of it."
        raise ParseError(message, code, line, column, label)
    if strict and label.repairs:
        first = label.repairs[0]
        raise ParseError(first.message, first.code, first.line, first.column, label)
    if eol_code:
        raise ParseError("end-of-file label: " + eol_message, eol_code, label=label)
    return label


def load(source, *, strict=False, limit=None, eol=False):
    """Reads the label at the start of a file: a path (str, bytes or os.PathLike) or an
    open file object, binary or text (a text file is read through its bytes, from its
    position). A file of sized records is converted as it is read. strict=True refuses the
    faults the lenient reader repairs; limit is the most bytes read (None, the default:
    the whole label, however long); eol=True also reads a VICAR file's end-of-file label
    into a group "EOL" at the end. The label read carries its repairs. Raises ParseError
    when the read stopped at a fault or was cut (strict: also for a repair), with the
    part read as its label; OSError for a file that cannot be read."""
    if hasattr(source, "read"):
        return _label_of(_kval.read_object(_byte_stream(source), strict, limit, eol), strict,
                         getattr(source, "name", None))
    path = os.fspath(source)
    return _label_of(_kval.read_file(os.fsencode(path), strict, limit, eol), strict, path)


def _byte_stream(source):
    # A text file's bytes, from the text's position, so that a cube opened as text loads.
    stream = getattr(source, "buffer", None)
    if not isinstance(source, io.TextIOBase) or stream is None:
        return source
    if source.seekable():
        stream.seek(source.tell())
    return stream


def loads(text, *, strict=False, limit=None, eol=False):
    """Reads a label from a str or bytes (or bytearray, memoryview), as load reads a file."""
    if isinstance(text, str):
        data = text.encode("utf-8", "surrogateescape")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError("loads reads a str or bytes, not %s" % type(text).__name__)
    return _label_of(_kval.read_bytes(data, strict, limit, eol), strict, None)


def vicar_view(label):
    """A VICAR label in its sections, as VICAR users read it and kval json --vicar writes
    it: a Label of the system items, then "PROPERTY" (a Label of the property sections by
    name, each a Label of its items), "TASK" (a list of the history tasks in order, each a
    Label of its TASK, USER, DAT_TIM and items) and "EOL label", the end-of-file label in
    sections alike (load(path, eol=True) reads it). No keyword holds a space, so that key
    never meets the front label's EOL item. The label itself is left as it is."""
    return _kval.vicar_view(label)


__all__.append("vicar_view")


def dumps(label, *, style="pvl"):
    """The label as text that loads reads back equal, laid out in a style: "pvl" (lines
    ended by carriage return and line feed, nesting by tabs, END last), "isis" (as ISIS
    cubes hold labels: two spaces a level, "=" aligned, Object/End_Object, line feeds) or
    "pds3" (as PDS3 products: upper-case keywords, END_OBJECT = name, carriage return and
    line feed, long values broken to stay within 80 columns). Each real is written as the
    shortest text that reads back to the same float. A str holding a double quote is
    written between apostrophes; set and frozenset as sets; date, time and datetime as
    DateTime writes them. Raises TypeError for what is not a label or has no PVL form, and
    ValueError for another style and for what PVL cannot spell so that it reads back the
    same (infinities, NaN, a text with a line break); each error names the path of the
    parameter."""
    return _kval.write_label(label, style).decode("utf-8", "surrogateescape")


def dump(label, target, *, style="pvl"):
    """Writes the label, in the style dumps takes, to a path or to an open file object
    (binary or text)."""
    data = _kval.write_label(label, style)
    if hasattr(target, "write"):
        try:
            target.write(data)
        except TypeError:
            target.write(data.decode("utf-8", "surrogateescape"))
        return
    with open(target, "wb") as stream:
        stream.write(data)


class EditError(ValueError):
    """An edit or a save of a Document that was refused: the document and its file are as
    they were. The message says why."""


def _pvl_text(value):
    # PVL text as given; numbers and quantities written as PVL writes them.
    if isinstance(value, str):
        return value
    if isinstance(value, Quantity):
        return "%s <%s>" % (_pvl_text(value.value), value.units)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("a value is PVL text, an int, a float or a Quantity, not %s" % type(value).__name__)
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError("PVL has no text for %r" % value)
    return repr(value)


def _checked(error):
    if error:
        raise EditError(error)


class Document:
    """A label kept as its own bytes together with its tree: each edit rewrites the text of
    the statements it names and nothing else (comments, blank lines, case, alignment, line
    ends stay as they are). Paths are those of kval get: "LINES" at any depth,
    "IMAGE/LINES", "/IMAGE/LINES"; one that names several parameters is refused unless
    all=True. Values are PVL text ("2", '"two words"', "(1, 2) <m>") or an int, a float
    or a Quantity. Document(text) holds a label in memory; Document.open(path) the label
    of a file, which save() writes back in place."""

    def __init__(self, text, *, strict=False):
        data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else bytes(text)
        self._document = _kval.Document.parse(data, strict)

    @classmethod
    def open(cls, path, *, strict=False):
        """The label of a file: an ISIS cube's, a PDS3 file's attached label, a VICAR
        file's, one in sized records, or a whole text file. Raises OSError when the
        file cannot be read."""
        encoded = os.fsencode(os.fspath(path))
        os.stat(encoded)
        document = cls.__new__(cls)
        document._document = _kval.Document.open(encoded, strict)
        if not document._document.is_open():
            raise EditError(document._document.error())
        return document

    @property
    def text(self):
        """The label's text as it is now."""
        return self._document.text().decode("utf-8", "surrogateescape")

    @property
    def label(self):
        """The label as a Label, read from the text as it is now."""
        return loads(self._document.text())

    @property
    def editable(self):
        return self._document.editable()

    @property
    def error(self):
        """Why the label cannot be edited, or ""."""
        return self._document.error()

    @property
    def area(self):
        """Where the file keeps its label: "ISIS cube", "PDS3", "VICAR", "sized records",
        "whole file", "unknown" (it is not written), or "none" for a text in memory. Paths
        under "EOL/" edit a VICAR file's end-of-file label, saved in its own area."""
        return self._document.area()

    def set(self, path, value, *, all=False):
        _checked(self._document.set(path, _pvl_text(value), all))

    def add(self, path, value):
        """Adds NAME = value as the last member of the aggregate the path leads to
        ("IMAGE/NOTE"; "NOTE" at the top), written as its neighbours are."""
        _checked(self._document.add(path, _pvl_text(value)))

    def add_group(self, path):
        _checked(self._document.add_aggregate(path, False))

    def add_object(self, path):
        _checked(self._document.add_aggregate(path, True))

    def remove(self, path, *, all=False):
        _checked(self._document.remove(path, all))

    def rename(self, path, name, *, all=False):
        _checked(self._document.rename(path, name, all))

    def save(self):
        """Writes the label back to its file: a label area in place, padded to its size,
        or a whole file through a new file renamed over it. Raises EditError, with nothing
        written, when the file changed since it was opened."""
        _checked(self._document.save())


@contextlib.contextmanager
def edit(path, *, strict=False):
    """with kval.edit(path) as document: ... edits the label of the file, which is saved
    when the block ends without an exception and left untouched when it raises."""
    document = Document.open(path, strict=strict)
    yield document
    document.save()
