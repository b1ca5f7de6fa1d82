"""The encoders a pvl program may name, each one of kval's writer styles: PDSLabelEncoder
and ODLEncoder the PDS3 layout (names in upper case, END_OBJECT = name, CR LF, 80
columns), ISISEncoder the layout of ISIS cubes, PVLEncoder the PVL layout (names as they
are, CR LF). The layout options pvl's encoders take are accepted; the style decides."""

from collections import abc
from typing import Any, Literal, Optional

import kval as _kval
from ._empty_value import EmptyValueAtLine
from .collections import kind_name
from .exceptions import QuantityError

__all__ = ["PVLEncoder", "ODLEncoder", "PDSLabelEncoder", "ISISEncoder"]

Style = Literal["pvl", "isis", "pds3"]


class PVLEncoder:
    """Writes in kval's "pvl" style."""

    style: Style = "pvl"

    def __init__(self, *args: Any, **options: Any) -> None:
        """Takes the options of pvl's encoders (grammar, decoder, indent, width, newline,
        ...); the style decides the layout."""

    def encode(self, module: Any) -> str:
        """The label as text that reads back equal."""
        return _kval.dumps(self.kval_label(module), style=self.style)

    def kval_label(self, module: Any) -> _kval.Label:
        """The module as the kval.Label that kval writes."""
        if not isinstance(module, abc.Mapping):
            raise TypeError("a label to write is a PVLModule, a mapping or a kval.Label, not %s"
                            % type(module).__name__)
        return _kval.Label([(name, self.kval_value(value)) for name, value in module.items()])

    def kval_value(self, value: Any) -> Any:
        """A value in kval's terms: None as NULL, a missing value as a name alone, a set as
        a set of converted members; what kval writes as it is (numbers, texts, dates and
        times) or refuses, naming the parameter, is passed on."""
        if isinstance(value, abc.Mapping):
            items = [(name, self.kval_value(member)) for name, member in value.items()]
            return _kval.Label(items, kind=_kval_kind(value))
        if isinstance(value, EmptyValueAtLine):
            return None
        if value is None:
            return _kval.Identifier("NULL")
        if isinstance(value, _kval.Quantity):
            if not isinstance(value.units, str):
                raise QuantityError("the units of %r are not a text" % (value,))
            return _kval.Quantity(self.kval_value(value.value), value.units)
        if isinstance(value, (set, frozenset, _kval.Set)):
            # kval's Set holds members a Python set cannot, such as a sequence.
            return _kval.Set(self.kval_value(member) for member in value)
        if isinstance(value, (list, tuple)):
            return [self.kval_value(member) for member in value]
        return value


def _kval_kind(collection: Any) -> Optional[str]:
    if isinstance(collection, _kval.Label):
        return collection.kind or "GROUP"
    return kind_name(collection) or "GROUP"


class ODLEncoder(PVLEncoder):
    """Writes in kval's "pds3" style."""

    style: Style = "pds3"


class PDSLabelEncoder(ODLEncoder):
    """Writes in kval's "pds3" style."""


class ISISEncoder(PVLEncoder):
    """Writes in kval's "isis" style."""

    style: Style = "isis"
