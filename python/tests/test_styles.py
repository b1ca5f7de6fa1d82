"""kval.dumps and kval.dump in the styles of the archives: each reads back equal."""

import io

import pytest

import kval
from kval import Label, Quantity

LABEL = Label([
    ("PDS_VERSION_ID", kval.Identifier("PDS3")),
    ("NOTE", "a text long enough to be broken over two lines when it is written in the style of PDS3"),
    ("IMAGE", Label([("LINES", 1024), ("SCALE", Quantity(0.5, "M"))], kind="OBJECT")),
    ("FLAG", None),
])


@pytest.mark.parametrize("style, first_lines", [
    ("pvl", "PDS_VERSION_ID = PDS3\r\nNOTE = "),
    ("isis", "PDS_VERSION_ID = PDS3\nNOTE           = "),
    ("pds3", "PDS_VERSION_ID = PDS3\r\nNOTE           = "),
])
def test_each_style_reads_back_equal(style, first_lines):
    text = kval.dumps(LABEL, style=style)
    assert text.startswith(first_lines)
    assert kval.loads(text) == LABEL
    stream = io.BytesIO()
    kval.dump(LABEL, stream, style=style)
    assert stream.getvalue().decode() == text


def test_the_styles_differ_as_their_archives_do():
    assert kval.dumps(LABEL) == kval.dumps(LABEL, style="pvl")
    isis = kval.dumps(LABEL, style="isis")
    assert "\nObject = IMAGE\n  LINES = 1024\n" in isis and isis.endswith("End_Object\nFLAG\nEnd\n")
    pds3 = kval.dumps(Label([("Lines", 1), ("Obj", Label([("Inner", 2)], kind="OBJECT"))]), style="pds3")
    assert pds3 == "LINES = 1\r\nOBJECT = Obj\r\n  INNER = 2\r\nEND_OBJECT = Obj\r\nEND\r\n"
    assert max(len(line) for line in kval.dumps(LABEL, style="pds3").split("\r\n")) <= 80


def test_an_unknown_style_is_refused():
    with pytest.raises(ValueError, match="style"):
        kval.dumps(LABEL, style="xml")
    with pytest.raises(ValueError, match="style"):
        kval.dump(LABEL, io.BytesIO(), style="PDS3")
