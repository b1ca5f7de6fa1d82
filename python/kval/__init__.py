"""Reading and writing PVL labels (PDS3/ODL, VICAR, ISIS) with the KVAL library.

    import kval
    label = kval.load("image.lbl")
    lines = label["IMAGE"]["LINES"]
    label["IMAGE"]["NOTE"] = "checked"
    kval.dump(label, "image_edited.lbl")

A label is a Label: an ordered multimapping whose groups and objects are Labels too.
Values are int, float, str (Identifier, Symbol and DateTime are str types that remember
how the label wrote them), list for a sequence, Set for a set, and Quantity for a value
with units. A name without a value has the value None.
"""

import os

from . import _kval
from ._types import DateTime, Identifier, Label, ParseError, Quantity, Repair, Set, Symbol

__all__ = ["load", "loads", "dump", "dumps", "Label", "Set", "Quantity", "Identifier", "Symbol",
           "DateTime", "Repair", "ParseError", "DEFAULT_LIMIT"]

#: The most bytes read for a label unless told otherwise (limit=None reads without limit).
DEFAULT_LIMIT = _kval.DEFAULT_LIMIT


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


def load(source, *, strict=False, limit=DEFAULT_LIMIT, eol=False):
    """Reads the label at the start of a file: a path (str, bytes or os.PathLike) or an
    open file object (binary or text; it is read to its end). A file of sized records is
    converted as it is read. strict=True refuses the faults the lenient reader repairs;
    limit is the most bytes read (None: no limit); eol=True also reads a VICAR file's
    end-of-file label into a group "EOL" at the end. The label read carries its repairs.
    Raises ParseError when the read stopped at a fault or was cut (strict: also for a
    repair), with the part read as its label; OSError for a file that cannot be read."""
    if hasattr(source, "read"):
        data = source.read()
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        return _label_of(_kval.read_bytes(bytes(data), strict, limit, eol), strict, getattr(source, "name", None))
    path = os.fspath(source)
    return _label_of(_kval.read_file(os.fsencode(path), strict, limit, eol), strict, path)


def loads(text, *, strict=False, limit=None, eol=False):
    """Reads a label from a str or bytes, as load reads a file; no limit by default."""
    data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else bytes(text)
    return _label_of(_kval.read_bytes(data, strict, limit, eol), strict, None)


def dumps(label, *, style="pvl"):
    """The label as text that loads reads back equal, laid out in a style: "pvl" (lines
    ended by carriage return and line feed, nesting by tabs, END last), "isis" (as ISIS
    cubes hold labels: two spaces a level, "=" aligned, Object/End_Object, line feeds) or
    "pds3" (as PDS3 products: upper-case keywords, END_OBJECT = name, carriage return and
    line feed, long values broken to stay within 80 columns). Each real is written as the
    shortest text that reads back to the same float. Raises ValueError for another style
    and for what PVL cannot spell so that it reads back the same (infinities, NaN, a text
    with a double quote or a line break)."""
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
