"""kval.pvl.dumps and dump: each encoder writes in its layout, and every value pvl gives
is written so that it reads back equal."""

import datetime
import io

import pytest

import kval
import kval.pvl as pvl
from kval.pvl.collections import PVLGroup, PVLModule, PVLObject, Quantity

MODULE = PVLModule([
    ("Pds_Version_Id", "PDS3"),
    ("Image", PVLObject([("Lines", 1024), ("Scale", Quantity(0.5, "M")), ("Band", PVLGroup(Name="RED"))])),
    ("Flag", True),
])


@pytest.mark.parametrize("encoder, markers", [
    (None, ["Pds_Version_Id = \"PDS3\"\r\n", "OBJECT = Image\r\n", "END_OBJECT = Image\r\n", "END\r\n"]),
    (pvl.encoder.PVLEncoder(), ["Pds_Version_Id = \"PDS3\"\r\n", "GROUP = Band\r\n", "Flag = TRUE\r\n"]),
    (pvl.encoder.PDSLabelEncoder(), ["PDS_VERSION_ID = \"PDS3\"\r\n", "OBJECT = Image\r\n  LINES = 1024\r\n",
                                     "END_OBJECT = Image\r\n", "\r\nFLAG ", "= TRUE\r\nEND\r\n"]),
    (pvl.encoder.ODLEncoder(indent=4, width=72), ["PDS_VERSION_ID = \"PDS3\"\r\n", "END_GROUP = Band\r\n"]),
    (pvl.encoder.ISISEncoder(), ["Pds_Version_Id = \"PDS3\"\n", "Object = Image\n  Lines = 1024\n",
                                 "  End_Group\nEnd_Object\n", "\nFlag ", "= TRUE\nEnd\n"]),
])
def test_each_encoder_writes_its_layout(encoder, markers):
    text = pvl.dumps(MODULE, encoder=encoder)
    assert [marker for marker in markers if marker not in text] == []
    assert kval.loads(text) == kval.loads(pvl.dumps(MODULE, encoder=encoder)) and pvl.loads(text)["Image"]


@pytest.mark.parametrize("encoder", [pvl.encoder.PVLEncoder(), pvl.encoder.ISISEncoder()])
def test_the_layouts_that_keep_names_read_back_equal(encoder):
    assert pvl.loads(pvl.dumps(MODULE, encoder=encoder)) == MODULE


@pytest.mark.parametrize("value, written", [
    (True, "TRUE"),
    (False, "FALSE"),
    (None, "NULL"),
    (pvl.EmptyValueAtLine(3), None),
    (12, "12"),
    (0.1, "0.1"),
    ("a text", '"a text"'),
    ('say "yes"', None),
    (datetime.date(2003, 7, 14), "2003-07-14"),
    (datetime.time(12, 34, 56), "12:34:56"),
    (datetime.datetime(2003, 7, 14, 3, 12, 45, 182000, tzinfo=datetime.timezone.utc), None),
    (datetime.datetime(2003, 7, 14, 3, 12, 45), "2003-07-14T03:12:45"),
    ([1, [2, 3]], "(1, (2, 3))"),
    ((1, 2), "(1, 2)"),
    ({1}, "{1}"),
    (frozenset(["A"]), None),
    ({(1, 2)}, "{(1, 2)}"),
    (Quantity(12.5, "KM"), "12.5 <KM>"),
    (Quantity([1, 2], "m"), "(1, 2) <m>"),
    ([Quantity(1, "m"), None], "(1 <m>, NULL)"),
    (kval.Quantity(2, "s"), "2 <s>"),
    ({"B": 1}, None),
])
def test_each_value_is_written_to_read_back_equal(value, written):
    text = pvl.dumps(PVLModule(A=value))
    if written is not None:
        assert text.startswith("A = %s\r\n" % written)
    back = pvl.loads(text)["A"]
    expected = list(value) if type(value) is tuple else value
    assert back == (PVLGroup(value) if isinstance(value, dict) else expected)


@pytest.mark.parametrize("value, error, message", [
    (Quantity(1, 5), pvl.QuantityError, "units"),
    (object(), TypeError, "^G/A: "),
    (float("nan"), ValueError, "^G/A: "),
])
def test_values_with_no_pvl_form_are_refused(value, error, message):
    with pytest.raises(error, match=message):
        pvl.dumps(PVLModule(G=PVLGroup(A=value)))


def test_only_a_collection_is_written_as_a_label():
    with pytest.raises(TypeError, match="PVLModule"):
        pvl.dumps([("A", 1)])


def test_a_mapping_or_a_kval_label_is_written_as_a_module():
    assert pvl.dumps({"A": 1}) == pvl.dumps(PVLModule(A=1)) == pvl.dumps(kval.Label([("A", 1)]))
    assert pvl.dumps(PVLModule(A=kval.Label([("B", 1)], kind="OBJECT"))).startswith("OBJECT = A\r\n")


@pytest.mark.parametrize("target", ["path", "text", "binary"])
def test_dump_writes_to_a_path_or_a_file(tmp_path, target):
    path = tmp_path / "written.lbl"
    encoder = pvl.encoder.ISISEncoder()
    if target == "path":
        pvl.dump(MODULE, path, encoder=encoder)
    else:
        with open(path, "w" if target == "text" else "wb", **({"newline": ""} if target == "text" else {})) as stream:
            pvl.dump(MODULE, stream, encoder=encoder)
    assert path.read_bytes() == pvl.dumps(MODULE, encoder=encoder).encode()


def test_a_dumped_label_reads_back_through_a_stream():
    stream = io.StringIO(pvl.dumps(MODULE))
    assert pvl.load(stream) == MODULE
