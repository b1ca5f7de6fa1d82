"""The errors of reading and writing, placed in the text as pvl programs expect: line and
column from 1 and the offset of the character from 0."""

from typing import Optional

__all__ = ["LexerError", "ParseError", "QuantityError", "linecol"]


def linecol(doc: str, pos: int) -> "tuple[int, int]":
    """The line and column, both from 1, of the character at offset pos of doc."""
    lineno = doc.count("\n", 0, pos) + 1
    colno = pos - doc.rfind("\n", 0, pos)
    return lineno, colno


class LexerError(ValueError):
    """A character or token that no PVL value starts or ends with (an open quote, comment
    or units, a reserved character, a number out of range). ``lineno``, ``colno`` (from 1),
    ``pos`` (from 0) place it in ``doc``; ``lexeme`` is the text found there."""

    def __init__(self, msg: str, doc: str, pos: int, lexeme: str, lineno: Optional[int] = None,
                 colno: Optional[int] = None) -> None:
        self.msg = msg
        self.doc = doc
        self.pos = pos
        self.lexeme = lexeme
        # A place known as a line and column (when there is no text to count in) is kept.
        counted = linecol(doc, pos)
        self.lineno = counted[0] if lineno is None else lineno
        self.colno = counted[1] if colno is None else colno
        super().__init__("%s: line %d column %d (char %d) near %r"
                         % (msg, self.lineno, self.colno, pos, lexeme))

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return type(self), (self.msg, self.doc, self.pos, self.lexeme, self.lineno, self.colno)


class ParseError(Exception):
    """A label whose statements do not fit together (a value missing where the reading is
    strict, an aggregate not closed or closed by another name). ``token`` is the text
    found there; ``lineno``, ``colno`` (from 1) and ``pos`` (from 0) place it, 0, 0 and -1
    when the place is not known."""

    def __init__(self, msg: str, token: Optional[str] = None, lineno: int = 0, colno: int = 0,
                 pos: int = -1) -> None:
        self.msg = msg
        self.token = token
        self.lineno = lineno
        self.colno = colno
        self.pos = pos
        where = " (line %d, column %d)" % (lineno, colno) if lineno else ""
        super().__init__(msg + where)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return type(self), (self.msg, self.token, self.lineno, self.colno, self.pos)


class QuantityError(Exception):
    """A value with units that cannot be written: units that are not a text, or a text that
    no label can hold as units."""
