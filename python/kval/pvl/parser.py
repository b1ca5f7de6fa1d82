"""The parsers a pvl program may name, and the value of a name whose value is missing.
A parser asks for strict reading when it, or the grammar or decoder it was given, does."""

from typing import Any, Optional

from . import decoder as _decoder
from . import grammar as _grammar
from ._empty_value import EmptyValueAtLine

__all__ = ["PVLParser", "ODLParser", "OmniParser", "EmptyValueAtLine"]


class PVLParser:
    """The parser of the PVL standard: strict reading."""

    strict = True

    def __init__(self, grammar: Optional[_grammar.PVLGrammar] = None,
                 decoder: Optional[_decoder.PVLDecoder] = None, **kwargs: Any) -> None:
        self.grammar = grammar
        self.decoder = decoder

    def reads_strictly(self) -> bool:
        return (self.strict or (self.grammar is not None and self.grammar.strict)
                or (self.decoder is not None and self.decoder.reads_strictly()))


class ODLParser(PVLParser):
    """The parser of ODL: strict reading."""


class OmniParser(PVLParser):
    """A parser that reads labels of every kind: lenient reading (the default)."""

    strict = False
