"""The decoders a pvl program may name: each turns the values kval read into the values
pvl gives (TRUE, FALSE and NULL as True, False and None, dates and times as datetime
objects, sets as set, values with units as quantity_cls). The decoders of the standards
ask for strict reading, the Omni decoder for the lenient one."""

from typing import Any, Callable, Iterator, List, Optional

import kval as _kval
from . import grammar as _grammar
from ._empty_value import EmptyValueAtLine
from .collections import Quantity, aggregate_of

__all__ = ["PVLDecoder", "ODLDecoder", "PDSLabelDecoder", "OmniDecoder"]

_KEYWORDS = {"TRUE": True, "FALSE": False, "NULL": None}


class PVLDecoder:
    """Values as pvl gives them. quantity_cls makes a value with units from (value, units)
    (Quantity by default); real_cls, when given, makes each real from its shortest text."""

    strict = True

    def __init__(self, grammar: Optional[_grammar.PVLGrammar] = None, quantity_cls: Optional[Callable[..., Any]] = None,
                 real_cls: Optional[Callable[[str], Any]] = None) -> None:
        self.grammar = grammar
        self.quantity_cls = quantity_cls or Quantity
        self.real_cls = real_cls

    def reads_strictly(self) -> bool:
        return self.strict or (self.grammar is not None and self.grammar.strict)

    def decode(self, value: Any, empty_lines: Iterator[int]) -> Any:
        """The value in pvl's terms. empty_lines gives, in label order, the lines of the
        values the reader found missing (read as empty sets)."""
        if isinstance(value, _kval.Label):
            return aggregate_of(value.kind, [(name, self.decode(member, empty_lines)) for name, member in value.items()])
        if isinstance(value, _kval.Quantity):
            return self.quantity_cls(self.decode(value.value, empty_lines), value.units)
        if isinstance(value, _kval.Set):
            return self._set_of(value, empty_lines)
        if isinstance(value, list):
            return [self.decode(member, empty_lines) for member in value]
        if isinstance(value, _kval.DateTime):
            return value.value
        if isinstance(value, _kval.Identifier):
            return _KEYWORDS.get(value.upper(), value)
        if isinstance(value, float) and self.real_cls is not None:
            return self.real_cls(repr(value))
        if value is None:
            return EmptyValueAtLine(0)
        return value

    def _set_of(self, members: List[Any], empty_lines: Iterator[int]) -> Any:
        if not members:
            line = next(empty_lines, None)
            if line is not None:
                return EmptyValueAtLine(line)
        # A set holds hashable members only: a sequence inside one becomes a tuple.
        return {tuple(member) if isinstance(member, list) else member
                for member in (self.decode(member, empty_lines) for member in members)}


class ODLDecoder(PVLDecoder):
    """The values of ODL: strict reading."""


class PDSLabelDecoder(ODLDecoder):
    """The values of PDS3 labels: strict reading."""


class OmniDecoder(ODLDecoder):
    """Values of labels of every kind: lenient reading (the default)."""

    strict = False
