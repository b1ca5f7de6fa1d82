"""Where load and loads read from, what they take as arguments, and what they refuse."""

import io

import pytest

import kval
from test_corpus import SHARED

CUBE = SHARED / "corpus" / "gdal" / "autotest" / "gdrivers" / "data" / "isis3" / "isis3_unit_test.cub"
TEXT = "A = 1\nNOTE = \"caf\u00e9\"\nOBJECT = IMAGE\n  LINES = 2\nEND_OBJECT\nEND\n"


@pytest.mark.skipif(not CUBE.exists(), reason="no corpus cube")
def test_a_cube_opened_as_text_loads_through_its_bytes():
    with open(CUBE, "r") as text:
        label = kval.load(text)
    assert label == kval.load(CUBE)
    assert label["IsisCube"]["Core"]["Dimensions"]["Samples"] > 0


class Blocks(io.RawIOBase):
    """A file object that gives at most a few bytes a call and counts its calls."""

    def __init__(self, data, most):
        self.stream, self.most, self.calls = io.BytesIO(data), most, 0

    def readable(self):
        return True

    def read(self, size=-1):
        self.calls += 1
        return self.stream.read(min(size, self.most) if size >= 0 else self.most)


@pytest.mark.parametrize("source", [
    lambda: io.BytesIO(TEXT.encode()),
    lambda: io.StringIO(TEXT),
    lambda: io.TextIOWrapper(io.BytesIO(TEXT.encode()), encoding="utf-8"),
    lambda: Blocks(TEXT.encode(), 3),
], ids=["bytes", "str", "text wrapper", "short reads"])
def test_file_objects_of_each_kind_load_the_same(source):
    assert kval.load(source()) == kval.loads(TEXT)


def test_a_file_object_is_read_in_blocks_not_whole():
    label = ("A = 1\nEND\n" + " " * 100).encode() + b"\x01" * (1 << 22)
    source = Blocks(label, 1 << 30)
    assert kval.load(source) == kval.loads("A = 1\nEND\n")
    assert source.stream.tell() < 1 << 16


def test_a_text_file_is_read_from_its_position(tmp_path):
    path = tmp_path / "two.lbl"
    path.write_text("SKIP\n" + TEXT)
    with open(path) as text:
        text.readline()
        assert kval.load(text) == kval.loads(TEXT)


def test_an_error_raised_by_read_is_raised_by_load():
    class Failing(io.RawIOBase):
        def read(self, size=-1):
            raise PermissionError("no reading")

    with pytest.raises(PermissionError, match="no reading"):
        kval.load(Failing())


def test_a_long_label_is_read_whole_by_default(tmp_path):
    text = "".join("NAME_%d = %d\n" % (at, at) for at in range(40000)) + "END\n"
    assert len(text) > kval.DEFAULT_LIMIT
    path = tmp_path / "long.lbl"
    path.write_text(text)
    for label in (kval.load(path), kval.loads(text), kval.load(io.BytesIO(text.encode()))):
        assert len(label) == 40000
    with pytest.raises(kval.ParseError):
        kval.load(path, limit=kval.DEFAULT_LIMIT)


class GivesInt:
    def read(self, size=-1):
        return 123


@pytest.mark.parametrize("call, error, words", [
    (lambda: kval.loads(123), TypeError, "str or bytes"),
    (lambda: kval.loads(None), TypeError, "str or bytes"),
    (lambda: kval.load(GivesInt()), TypeError, "gave int"),
    (lambda: kval.load(123), TypeError, "int"),
    (lambda: kval.loads("A = 1", limit="5"), TypeError, "limit"),
    (lambda: kval.loads("A = 1", limit=1.5), TypeError, "limit"),
    (lambda: kval.loads("A = 1", limit=True), TypeError, "limit"),
    (lambda: kval.loads("A = 1", limit=-2**70), ValueError, "limit"),
    (lambda: kval.load(GivesInt(), limit="5"), TypeError, "limit"),
    (lambda: kval.dumps(None), TypeError, "NoneType"),
    (lambda: kval.dumps([("A", 1)]), TypeError, "list"),
    (lambda: kval.dumps({1: 2}), TypeError, "str"),
    (lambda: kval.Label([(1, 2)]), TypeError, "str"),
    (lambda: kval.Label([("A", 1, 2)]), TypeError, "pairs"),
])
def test_argument_errors_say_what_is_wrong(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_a_limit_beyond_any_file_reads_without_limit():
    assert kval.loads(TEXT, limit=2**70) == kval.loads(TEXT)


def test_an_end_of_file_label_is_read_from_a_file_object(tmp_path):
    from test_api import vicar_image

    path = tmp_path / "image.vic"
    path.write_bytes(vicar_image("EOL=1 TASK='X'", "NOTE='behind'"))
    with open(path, "rb") as binary:
        label = kval.load(binary, eol=True)
    assert label == kval.load(path, eol=True) and label.getall("EOL")[-1]["NOTE"] == "behind"
