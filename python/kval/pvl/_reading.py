"""pvl's load and loads on kval's reader: kval reads, the decoder turns the values into
pvl's, and a read that failed raises pvl's errors, placed where kval placed the fault."""

from typing import Any, Iterator, Optional, Union

import kval as _kval
from . import decoder as _decoder
from . import grammar as _grammar
from . import parser as _parser
from .collections import PVLModule
from .exceptions import LexerError, ParseError

# The faults of single characters or tokens; the others are of statements.
_LEXICAL_CODES = {4, 5, 6, 7, 10}
_MISSING_VALUE_CODE = 8
_MISSING_VALUE_MESSAGE = "expected a value after '='"


def _reads_strictly(parser: Optional[_parser.PVLParser], grammar: Optional[_grammar.PVLGrammar],
                    decoder: Optional[_decoder.PVLDecoder]) -> bool:
    return ((grammar is not None and grammar.strict) or (decoder is not None and decoder.reads_strictly())
            or (parser is not None and parser.reads_strictly()))


def _decoder_of(parser: Optional[_parser.PVLParser], decoder: Optional[_decoder.PVLDecoder]) -> _decoder.PVLDecoder:
    if decoder is not None:
        return decoder
    if parser is not None and parser.decoder is not None:
        return parser.decoder
    return _decoder.OmniDecoder()


def _empty_lines(label: _kval.Label) -> Iterator[int]:
    """The lines of the values the reader found missing, when each empty set of the label
    is one (a set written {} as well leaves them all empty sets)."""
    lines = [repair.line for repair in label.repairs
             if repair.code == _MISSING_VALUE_CODE and repair.message.startswith(_MISSING_VALUE_MESSAGE)]
    return iter(lines if lines and len(lines) == _count_empty_sets(label) else [])


def _count_empty_sets(value: Any) -> int:
    if isinstance(value, _kval.Label):
        return sum(_count_empty_sets(member) for member in value.values())
    if isinstance(value, _kval.Quantity):
        return _count_empty_sets(value.value)
    if isinstance(value, list):
        return int(isinstance(value, _kval.Set) and not value) + sum(_count_empty_sets(member) for member in value)
    return 0


def _offset(doc: str, lineno: int, colno: int) -> int:
    """The offset in doc of a place given as a line and a byte column, both from 1."""
    lines = doc.splitlines(keepends=True)
    if not 0 < lineno <= len(lines):
        return -1
    line = lines[lineno - 1].encode("utf-8", "surrogateescape")
    column = len(line[:max(colno - 1, 0)].decode("utf-8", "ignore"))
    return sum(len(text) for text in lines[:lineno - 1]) + column


def _pvl_error(error: _kval.ParseError, doc: str) -> Exception:
    pos = _offset(doc, error.line, error.column) if error.line else -1
    near = doc[pos:].split(None, 1)[0] if pos >= 0 and doc[pos:].split() else ""
    if error.code in _LEXICAL_CODES:
        return LexerError(error.message, doc, pos, near, lineno=error.line, colno=error.column)
    return ParseError(error.message, near or None, error.line, error.column, pos)


def _module_of(label: _kval.Label, decoder: _decoder.PVLDecoder) -> PVLModule:
    module = decoder.decode(label, _empty_lines(label))
    assert isinstance(module, PVLModule)
    return module


def loads(s: Union[str, bytes], parser: Optional[_parser.PVLParser] = None,
          grammar: Optional[_grammar.PVLGrammar] = None, decoder: Optional[_decoder.PVLDecoder] = None,
          **kwargs: Any) -> PVLModule:
    """The label of a text (str or bytes) as a PVLModule. The default reading is lenient;
    a PVL, ODL or PDS grammar, parser or decoder asks for strict reading. Raises
    LexerError or ParseError, placed at the fault, when the label cannot be read."""
    doc = s.decode("utf-8", "surrogateescape") if isinstance(s, (bytes, bytearray)) else s
    if not isinstance(doc, str):
        raise TypeError("loads reads a str or bytes, not %s" % type(s).__name__)
    try:
        label = _kval.loads(doc, strict=_reads_strictly(parser, grammar, decoder))
    except _kval.ParseError as error:
        raise _pvl_error(error, doc) from error
    return _module_of(label, _decoder_of(parser, decoder))


def load(path: Any, parser: Optional[_parser.PVLParser] = None, grammar: Optional[_grammar.PVLGrammar] = None,
         decoder: Optional[_decoder.PVLDecoder] = None, encoding: Optional[str] = None,
         **kwargs: Any) -> PVLModule:
    """The label of a file (a path or an open file, binary or text) as a PVLModule: a
    detached or attached PDS3 label, an ISIS cube, a VICAR image; all of the label is
    read, whatever its length. Reading and errors as for loads; the errors of a file
    read from a path have no text, so their pos is -1."""
    strict = _reads_strictly(parser, grammar, decoder)
    try:
        label = _kval.load(path, strict=strict, limit=None)
    except _kval.ParseError as error:
        raise _pvl_error(error, "") from error
    module = _module_of(label, _decoder_of(parser, decoder))
    module.source = label.source
    return module

