"""kval.pvl.loads and load give the values and errors pvl documents."""

import datetime
import decimal
import io
import pickle

import pytest

import kval.pvl as pvl
from kval.pvl.collections import PVLGroup, PVLModule, PVLObject, Quantity

UTC = datetime.timezone.utc


@pytest.mark.parametrize("text, expected, kind", [
    ("12", 12, int),
    ("16#FF#", 255, int),
    ("-2#101#", -5, int),
    ("1.5", 1.5, float),
    ("1.0E3", 1000.0, float),
    ('"a text"', "a text", str),
    ('"two\n   lines"', "two lines", str),
    ("'N/A'", "N/A", str),
    ("MARS", "MARS", str),
    ("Cassini-Huygens", "Cassini-Huygens", str),
    ("TRUE", True, bool),
    ("False", False, bool),
    ("NULL", None, type(None)),
    ('"TRUE"', "TRUE", str),
    ("2003-07-14", datetime.date(2003, 7, 14), datetime.date),
    ("12:34:56", datetime.time(12, 34, 56), datetime.time),
    ("2003-07-14T03:12:45.182Z", datetime.datetime(2003, 7, 14, 3, 12, 45, 182000, tzinfo=UTC), datetime.datetime),
    ("2003-195T03:12:45", datetime.datetime(2003, 7, 14, 3, 12, 45), datetime.datetime),
    ("(1, 2, 3)", [1, 2, 3], list),
    ("(1, (2, 3))", [1, [2, 3]], list),
    ("{A, B, A}", {"A", "B"}, set),
    ("{}", set(), set),
    ("{(1, 2)}", {(1, 2)}, set),
    ("12.5 <KM>", Quantity(12.5, "KM"), Quantity),
    ("(1 <m>, 2 <m>)", [Quantity(1, "m"), Quantity(2, "m")], list),
])
def test_each_kind_of_value_reads_as_pvl_gives_it(text, expected, kind):
    value = pvl.loads("A = %s\nEND\n" % text)["A"]
    assert value == expected
    assert type(value) is kind or (kind is str and isinstance(value, str) and not isinstance(value, bool))


def test_a_time_without_a_zone_stays_without_one():
    assert pvl.loads("A = 2003-07-14T03:12:45")["A"].tzinfo is None


def test_aggregates_read_as_their_kind():
    module = pvl.loads("OBJECT = IMAGE\n  GROUP = G\n    X = 1\n  END_GROUP = G\nEND_OBJECT = IMAGE\nEND\n")
    assert type(module) is PVLModule
    assert type(module["IMAGE"]) is PVLObject and isinstance(module["IMAGE"], pvl.PVLObject)
    assert type(module["IMAGE"]["G"]) is PVLGroup
    assert module["IMAGE"]["G"]["X"] == 1


def test_a_missing_value_is_an_empty_value_at_its_line():
    module = pvl.loads("A = 1\nB =\nC = 2\nEND\n")
    assert isinstance(module["B"], pvl.EmptyValueAtLine) and module["B"] == ""
    assert module["B"].lineno == 3 and int(module["B"]) == 0 and float(module["B"]) == 0.0
    assert "does not have a value" in repr(module["B"])
    assert module["C"] == 2
    alone = pvl.loads("A = 1\nBARE\nEND\n")["BARE"]
    assert isinstance(alone, pvl.EmptyValueAtLine) and alone == "" and alone.lineno == 0


def test_a_set_written_empty_is_not_taken_for_a_missing_value():
    module = pvl.loads("A = {}\nB =\nC = 2\nEND\n")
    assert type(module["A"]) is set and module["C"] == 2


@pytest.mark.parametrize("selector, strict", [
    ({}, False),
    ({"grammar": pvl.grammar.OmniGrammar()}, False),
    ({"grammar": pvl.grammar.ISISGrammar()}, False),
    ({"parser": pvl.parser.OmniParser()}, False),
    ({"decoder": pvl.decoder.OmniDecoder()}, False),
    ({"grammar": pvl.grammar.PVLGrammar()}, True),
    ({"grammar": pvl.grammar.ODLGrammar()}, True),
    ({"grammar": pvl.grammar.PDSGrammar()}, True),
    ({"parser": pvl.parser.PVLParser()}, True),
    ({"parser": pvl.parser.ODLParser()}, True),
    ({"parser": pvl.parser.OmniParser(grammar=pvl.grammar.PDSGrammar())}, True),
    ({"decoder": pvl.decoder.PVLDecoder()}, True),
    ({"decoder": pvl.decoder.ODLDecoder()}, True),
    ({"decoder": pvl.decoder.PDSLabelDecoder()}, True),
    ({"decoder": pvl.decoder.OmniDecoder(grammar=pvl.grammar.PVLGrammar())}, True),
    ({"parser": pvl.parser.OmniParser(decoder=pvl.decoder.ODLDecoder())}, True),
])
def test_the_selectors_choose_lenient_or_strict_reading(selector, strict):
    text = 'A = "not closed\nB = 2\nEND\n'
    if strict:
        with pytest.raises(pvl.LexerError):
            pvl.loads(text, **selector)
    else:
        assert pvl.loads(text, **selector)["B"] == 2


@pytest.mark.parametrize("text, kwargs, error, lineno, colno, near", [
    ('A = 1\nB = "open\nEND\n', {"grammar": pvl.grammar.PVLGrammar()}, pvl.LexerError, 2, 5, '"open'),
    ("A = 1\nB = 99999999999999999999999\nEND\n", {"grammar": pvl.grammar.PDSGrammar()}, pvl.LexerError, 2, 28, ""),
    ("A = 1\n  B = 2 ~ 3\nEND\n", {"parser": pvl.parser.PVLParser()}, pvl.LexerError, 2, 9, "~"),
    ("A = 1\nB = <m\nEND\n", {}, pvl.ParseError, 2, 5, "<m"),
    ("A = 1\nOBJECT = X\nEND\n", {"grammar": pvl.grammar.ODLGrammar()}, pvl.ParseError, 3, 1, "END"),
    ("X = 1\nA = B = 2\nEND\n", {}, pvl.ParseError, 2, 7, "="),
])
def test_errors_are_placed_by_line_column_and_offset(text, kwargs, error, lineno, colno, near):
    with pytest.raises(error) as raised:
        pvl.loads(text, **kwargs)
    assert (raised.value.lineno, raised.value.colno) == (lineno, colno)
    line_start = sum(len(line) + 1 for line in text.split("\n")[:lineno - 1])
    assert raised.value.pos == line_start + colno - 1
    assert text[raised.value.pos:].startswith(near)
    assert ("line %d" % lineno) in str(raised.value)


def test_errors_of_a_file_are_placed_by_line_and_column(tmp_path):
    path = tmp_path / "broken.lbl"
    path.write_text('A = 1\nB = "open\nEND\n')
    with pytest.raises(pvl.LexerError) as raised:
        pvl.load(path, grammar=pvl.grammar.ODLGrammar())
    assert (raised.value.lineno, raised.value.colno, raised.value.pos) == (2, 5, -1)


def test_the_exceptions_are_those_of_the_submodule_and_of_their_kinds():
    assert pvl.LexerError is pvl.exceptions.LexerError and issubclass(pvl.LexerError, ValueError)
    assert pvl.ParseError is pvl.exceptions.ParseError and pvl.QuantityError is pvl.exceptions.QuantityError
    assert pvl.EmptyValueAtLine is pvl.parser.EmptyValueAtLine
    error = pvl.LexerError("bad", "A = 1\nB = ~\n", 10, "~")
    assert (error.lineno, error.colno, error.pos, error.lexeme) == (2, 5, 10, "~")


@pytest.mark.parametrize("error", [
    pvl.LexerError("bad", "A = 1\nB = ~\n", 10, "~"),
    pvl.LexerError("bad", "", -1, "", lineno=4, colno=2),
    pvl.ParseError("unclosed", "END", 3, 1, 12),
])
def test_errors_pickle_with_their_place(error):
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    assert (copy.lineno, copy.colno, copy.pos) == (error.lineno, error.colno, error.pos)


def test_a_decoder_makes_quantities_and_reals_of_the_classes_given():
    decoder = pvl.decoder.OmniDecoder(quantity_cls=lambda value, units: (value, units), real_cls=decimal.Decimal)
    module = pvl.loads("A = 2.5 <m>\nB = 0.1\nEND\n", decoder=decoder)
    assert module["A"] == (decimal.Decimal("2.5"), "m") and module["B"] == decimal.Decimal("0.1")


@pytest.mark.parametrize("opened", [
    lambda path: str(path),
    lambda path: path,
    lambda path: open(path, "rb"),
    lambda path: open(path, "r", encoding="utf-8"),
])
def test_load_reads_a_path_or_a_file_whole(tmp_path, opened):
    path = tmp_path / "long.lbl"
    path.write_text("".join("K%06d = %d\n" % (at, at) for at in range(30000)) + "END\n")
    source = opened(path)
    module = pvl.load(source)
    if isinstance(source, io.IOBase):
        source.close()
    assert len(module) == 30000 and module["K029999"] == 29999


def test_loads_reads_bytes_and_refuses_what_is_no_text():
    assert pvl.loads(b"A = 1\nEND\n")["A"] == 1
    with pytest.raises(TypeError):
        pvl.loads(123)
