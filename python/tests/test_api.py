"""The kval package on small labels: values, the Label mapping, writing, files, errors."""

import io
import math
import pathlib
import threading

import pytest

import kval
from kval import DateTime, Identifier, Label, ParseError, Quantity, Set, Symbol


@pytest.mark.parametrize("text, expected, kind", [
    ("42", 42, int),
    ("-7", -7, int),
    ("16#FF#", 255, int),
    ("-16#FF#", -255, int),
    ("2#-101#", -5, int),
    ("1.5E3", 1500.0, float),
    ("0.1", 0.1, float),
    ('"a text"', "a text", str),
    ("MARS", "MARS", Identifier),
    ("'N/A'", "N/A", Symbol),
    ("2003-07-14T03:12:45.182Z", "2003-07-14T03:12:45.182Z", DateTime),
    ("(1, (2, 3), \"x\")", [1, [2, 3], "x"], list),
    ("{RED, RED, 2}", ["RED", "RED", 2], Set),
    ("12.5 <KM>", Quantity(12.5, "KM"), Quantity),
    ("(1 <M>, 2)", [Quantity(1, "M"), 2], list),
])
def test_values_take_python_types(text, expected, kind):
    value = kval.loads("V = %s\nEND\n" % text)["V"]
    assert value == expected
    assert type(value) is kind


def test_strings_keep_bytes_that_are_not_utf8():
    label = kval.loads(b'NOTE = "caf\xe9"\nEND\n')
    assert label["NOTE"] == "caf\udce9"
    assert kval.dumps(label).encode("utf-8", "surrogateescape").find(b"caf\xe9") >= 0


LABEL = """PDS_VERSION_ID = PDS3
NOTE = "first"
NOTE = "second"
OBJECT = IMAGE
  LINES = 1024
  GROUP = LIMITS
    LOW = 0
  END_GROUP = LIMITS
END_OBJECT = IMAGE
BARE
END
"""


def test_label_is_an_ordered_multimapping():
    label = kval.loads(LABEL)
    assert label.keys() == ["PDS_VERSION_ID", "NOTE", "NOTE", "IMAGE", "BARE"]
    assert label["NOTE"] == "first"
    assert label.getall("NOTE") == ["first", "second"]
    assert label.getall("ABSENT") == []
    assert label["IMAGE"]["LINES"] == 1024
    assert label["IMAGE"].kind == "OBJECT" and label["IMAGE"]["LIMITS"].kind == "GROUP"
    assert label.kind is None
    assert label["BARE"] is None and "BARE" in label and "LINES" not in label
    assert label.get("ABSENT", 5) == 5
    with pytest.raises(KeyError):
        label["ABSENT"]


def test_label_edits():
    label = kval.loads(LABEL)
    label["NOTE"] = "only"
    assert label.getall("NOTE") == ["only"] and label.keys()[1] == "NOTE"
    label["NEW"] = 1
    label.append("NEW", 2)
    label.insert(0, "FIRST", Identifier("YES"))
    assert label.keys()[0] == "FIRST" and label.getall("NEW") == [1, 2]
    assert label.pop("NEW") == 1 and label.getall("NEW") == [2]
    del label["NEW"]
    assert "NEW" not in label
    with pytest.raises(KeyError):
        del label["NEW"]
    assert kval.loads(kval.dumps(label)) == label


def test_written_label_reads_back_equal():
    label = Label([
        ("INTEGERS", [0, -1, 2**63 - 1, -2**63]),
        ("REALS", [0.1, 1.0, -2.5e-300, 1e300, 11.20537656, 5e-324, -0.0]),
        ("TEXTS", ["", "two words", "ünï", "C:\\DATA\\"]),
        ("KINDS", Set([Identifier("A"), Symbol("b c"), DateTime("2020-01-01T00:00:00")])),
        ("WITH_UNITS", Quantity(3.25, "KM/S")),
        ("EMPTY", []),
        ("TOKEN", None),
        ("IMAGE", Label([("LINES", 10), ("INNER", Label([("X", 1)], kind="GROUP"))], kind="OBJECT")),
    ])
    text = kval.dumps(label)
    assert text.endswith("END\r\n")
    again = kval.loads(text, strict=True)
    assert again == label
    assert all(type(a) is type(b) for a, b in zip(again["REALS"], label["REALS"]))
    assert math.copysign(1.0, again["REALS"][-1]) == -1.0
    assert "0.1," in text and "11.20537656" in text


def test_plain_dicts_and_bools_are_written():
    text = kval.dumps({"GROUP_A": {"FLAG": True, "OFF": False}})
    assert kval.loads(text)["GROUP_A"] == Label([("FLAG", "TRUE"), ("OFF", "FALSE")], kind="GROUP")


@pytest.mark.parametrize("value, error", [
    (object(), TypeError),
    (2**64, OverflowError),
    (b"raw", TypeError),
    ("zero\0byte", ValueError),
    (Identifier("two words"), ValueError),
    ("two\nlines", ValueError),
    (math.inf, ValueError),
    (math.nan, ValueError),
])
def test_values_without_a_pvl_form_are_refused(value, error):
    with pytest.raises(error):
        kval.dumps(Label([("V", value)]))


def test_files_paths_and_streams(tmp_path):
    label = kval.loads(LABEL)
    path = tmp_path / "image.lbl"
    kval.dump(label, path)
    assert kval.load(path) == label
    assert kval.load(str(path)) == label
    assert kval.load(bytes(path)) == label
    with open(path, "rb") as binary:
        assert kval.load(binary) == label
    with open(path, encoding="utf-8", newline="") as text:
        assert kval.load(text) == label
    for target in (io.BytesIO(), io.StringIO()):
        kval.dump(label, target)
        assert kval.loads(target.getvalue()) == label


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        kval.load(tmp_path / "absent.lbl")
    with pytest.raises(IsADirectoryError):
        kval.load(tmp_path)


def test_an_empty_label_is_an_empty_label(tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    assert len(kval.load(tmp_path / "empty")) == 0
    assert len(kval.loads("")) == 0


def test_a_fault_raises_with_its_place_and_the_part_read():
    with pytest.raises(ParseError) as raised:
        kval.loads("A = 1\nB = = 2\nEND\n")
    assert (raised.value.line, raised.value.column) == (2, 5)
    assert raised.value.code == 8 and "Illegal syntax" in raised.value.message
    assert raised.value.label == Label([("A", 1)])


def test_strict_refuses_what_lenient_repairs():
    text = "TARGET = MARS\n'FILTER' = RED\nLINES = 1024\nEND\n"
    assert kval.loads(text)["LINES"] == 1024
    with pytest.raises(ParseError) as raised:
        kval.loads(text, strict=True)
    assert raised.value.line == 2


def test_every_repair_is_listed_with_its_place():
    text = b"A = 1\n'F' = RED\nB = 99999999999999999999\nU = \xb5m\nEND\n"
    label = kval.loads(text)
    assert label["B"] == 2**63 - 1 and label["U"] == "\udcb5m"
    assert [(r.code, r.line, r.column) for r in label.repairs] == [(8, 2, 1), (10, 3, 5), (7, 4, 5)]
    assert label.repairs[1].message == "Numeric value out of range (overflow)."
    assert kval.loads("A = 1\nEND\n").repairs == []
    with pytest.raises(ParseError) as raised:
        kval.loads(text, strict=True)
    assert (raised.value.line, raised.value.column) == (2, 1)
    assert raised.value.label == Label([("A", 1)])


def test_a_stream_is_read_once(tmp_path):
    """The bytes the process reads for a load are the label and at most one window of the
    data behind it, however many repairs it has: nothing is read a second time."""
    label = "".join("'NAME_%d' = %d\n" % (at, at) for at in range(3000)) + "END\n"
    path = tmp_path / "attached.img"
    path.write_bytes(label.encode() + b"\x01" * (1 << 20))

    def bytes_read():
        with open("/proc/self/io", "rb") as io:
            return dict(line.split(b": ") for line in io.read().splitlines())[b"rchar"]

    before = int(bytes_read())
    loaded = kval.load(path)
    taken = int(bytes_read()) - before
    assert len(loaded) == 3000 and len(loaded.repairs) == 3000
    assert len(label) <= taken <= len(label) + 8192 + 4096  # one window; the second look at /proc is small


@pytest.mark.parametrize("limit, line", [(5, 1), (8, 2), (14, 3), (20, 3)])
def test_a_label_cut_by_the_limit_raises_where_the_cut_statement_starts(tmp_path, limit, line):
    text = b"A = 1\nB = 2\nCC = 345\nEND\n"
    (tmp_path / "label").write_bytes(text)
    for read in (lambda: kval.loads(text, limit=limit), lambda: kval.load(tmp_path / "label", limit=limit)):
        with pytest.raises(ParseError) as raised:
            read()
        assert (raised.value.code, raised.value.line, raised.value.column) == (17, line, 1)
        assert "limit=None" in raised.value.message
        assert len(raised.value.label) == line - 1  # the statements before the cut one
    assert kval.loads(text, limit=len(text))["CC"] == 345


def test_bad_limits_are_refused():
    for limit in (0, -1):
        with pytest.raises(ValueError):
            kval.loads("A = 1\nEND\n", limit=limit)


def test_threads_read_the_same_trees():
    texts = [LABEL, "X = (1, 2, 3)\nEND\n", "OBJECT = T\n  Y = 'z'\nEND_OBJECT\nEND\n"]
    expected = [kval.loads(text) for text in texts]
    failures = []

    def work(index):
        for _ in range(200):
            if kval.loads(texts[index]) != expected[index]:
                failures.append(index)

    threads = [threading.Thread(target=work, args=(index % 3,)) for index in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_repr_shows_the_types():
    assert "Identifier('MARS')" in repr(kval.loads("T = MARS\nEND\n"))
    assert repr(Set([1])) == "Set([1])"


def test_pathlib_and_package_metadata():
    assert isinstance(kval.DEFAULT_LIMIT, int) and kval.DEFAULT_LIMIT == 262144
    assert pathlib.Path(kval.__file__).with_name("py.typed").exists()


def vicar_image(front_keywords, behind_keywords):
    """A VICAR file: front label, 2 lines of 4 bytes, end-of-file label; labels NUL-padded."""
    front = ("LBLSIZE=200 FORMAT='BYTE' TYPE='IMAGE' ORG='BSQ' NL=2 NS=4 NB=1 NBB=0 NLB=0 RECSIZE=4 "
             + front_keywords).encode().ljust(200, b"\0")
    return front + bytes(range(1, 9)) + ("LBLSIZE=40 " + behind_keywords).encode().ljust(40, b"\0")


def test_end_of_file_label_on_request(tmp_path):
    image = tmp_path / "image.vic"
    image.write_bytes(vicar_image("EOL=1 TASK='X'", "NOTE='behind'"))
    label = kval.load(image, eol=True)
    assert label.getall("EOL")[0] == 1
    assert label.getall("EOL")[-1] == Label([("LBLSIZE", 40), ("NOTE", "behind")], kind="GROUP")
    assert kval.load(image).keys().count("EOL") == 1


def test_an_end_of_file_label_cut_by_its_limit_raises(tmp_path):
    image = tmp_path / "image.vic"
    long_label = ("LBLSIZE=40 " + "A=1 " * 300000).encode()  # beyond the 1 MiB read for it
    image.write_bytes(vicar_image("EOL=1", "")[:208] + long_label)
    with pytest.raises(ParseError) as raised:
        kval.load(image, eol=True)
    assert raised.value.code == 17 and raised.value.message.startswith("end-of-file label")
    assert kval.load(image)["EOL"] == 1


def sized_records(lines):
    """Each line as a record: a 2-byte length (least significant byte first), the bytes, and
    a padding byte after an odd length."""
    out = b""
    for line in lines:
        data = line.encode()
        out += len(data).to_bytes(2, "little") + data + (b"\0" if len(data) % 2 else b"")
    return out


def test_sized_records_are_converted():
    records = sized_records(["LINES = 10", "NOTE = \"a long text\"", "END"])
    assert kval.loads(records) == kval.loads("LINES = 10\nNOTE = \"a long text\"\nEND\n")
