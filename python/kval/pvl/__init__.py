"""pvl's interface on kval: programs written for the pvl library run with
``import kval.pvl as pvl``, reading and writing through kval.

    import kval.pvl as pvl
    module = pvl.load("image.lbl")
    lines = module["IMAGE"]["LINES"]
    module["IMAGE"].insert_after("LINES", [("NOTE", "checked")])
    pvl.dump(module, "edited.lbl")

Values are as pvl gives them: TRUE, FALSE and NULL as True, False and None, dates and
times as datetime objects, sets as set, values with units as Quantity(value, units)."""

from typing import Any, Optional

import kval as _kval

from . import collections, decoder, encoder, exceptions, grammar, parser
from ._empty_value import EmptyValueAtLine
from ._reading import load, loads
from .encoder import PVLEncoder as _PVLEncoder
from .collections import PVLGroup, PVLModule, PVLObject, Quantity, Units
from .exceptions import LexerError, ParseError, QuantityError

__all__ = ["load", "loads", "dump", "dumps", "PVLModule", "PVLGroup", "PVLObject", "Quantity", "Units",
           "LexerError", "ParseError", "QuantityError", "EmptyValueAtLine",
           "collections", "decoder", "encoder", "exceptions", "grammar", "parser"]


def dumps(module: Any, encoder: Optional[_PVLEncoder] = None, grammar: Optional[object] = None,
          decoder: Optional[object] = None, **kwargs: Any) -> str:
    """The module (a PVLModule, a mapping or a kval.Label) as label text that loads reads
    back equal. The encoder chooses the layout; without one, names are written as they
    are (PVLEncoder's layout), so that what is read back has the same names."""
    return (encoder or _default_encoder()).encode(module)


def dump(module: Any, path: Any, encoder: Optional[_PVLEncoder] = None, grammar: Optional[object] = None,
         decoder: Optional[object] = None, **kwargs: Any) -> None:
    """Writes the module, as dumps writes it, to a path or an open file (binary or text)."""
    chosen = encoder or _default_encoder()
    _kval.dump(chosen.kval_label(module), path, style=chosen.style)


def _default_encoder() -> _PVLEncoder:
    return _PVLEncoder()
