"""Label.data_location: where a data object lies, from the label as it now is and the file
it was loaded from."""

import os
import pathlib

import pytest

import kval

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "data_location"
CORPUS = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", "")) / "corpus"


def test_a_detached_name_in_another_case_resolves_beside_the_label():
    image = kval.load(FIXTURES / "detached.lbl").data_location("image")
    assert (image.name, image.file, image.offset, image.size) == ("IMAGE", str(FIXTURES / "image_data.img"), 16, 16)
    assert image.found and not image.truncated
    assert repr(image) == "DataLocation(name='IMAGE', file=%r, offset=16, size=16)" % str(FIXTURES / "image_data.img")


def test_a_label_keeps_its_file_through_pickling():
    import pickle
    label = pickle.loads(pickle.dumps(kval.load(FIXTURES / "detached.lbl")))
    assert label.data_location("IMAGE").file == str(FIXTURES / "image_data.img")


def test_the_label_as_edited_decides_and_a_path_may_be_given():
    label = kval.load(FIXTURES / "detached.lbl")
    label["RECORD_BYTES"] = 8
    label["IMAGE"]["LINES"] = 1
    image = label.data_location("IMAGE")
    assert (image.offset, image.size) == (8, 8)
    text = kval.loads("^IMAGE = 3\nEND\n")
    assert text.data_location("IMAGE").file is None
    beside = text.data_location("IMAGE", path=FIXTURES / "detached.lbl")
    assert beside.file == str(FIXTURES / "detached.lbl") and beside.offset is None


def test_a_pvl_module_finds_its_data_as_the_label_does():
    import kval.pvl as pvl
    module = pvl.load(str(FIXTURES / "detached.lbl"))
    assert module.data_location("IMAGE").offset == kval.load(FIXTURES / "detached.lbl").data_location("IMAGE").offset
    module["RECORD_BYTES"] = 8
    image = module.data_location("IMAGE")
    assert (image.file, image.offset) == (str(FIXTURES / "image_data.img"), 8)
    assert [one.name for one in pvl.loads("^TABLE = 2\nRECORD_BYTES = 4\nEND\n").data_locations()] == ["TABLE"]


@pytest.mark.parametrize("text, names", [
    ("RECORD_BYTES = 4\n^HEADER = 1\n^IMAGE = 2\n^STRUCTURE = \"A.FMT\"\nEND\n", ["HEADER", "IMAGE"]),
    ("LBLSIZE = 10 RECSIZE = 2 NL = 1 NB = 1", ["IMAGE"]),
    ("LINES = 2\nEND\n", []),
])
def test_every_data_object_is_listed_and_an_absent_one_is_a_key_error(text, names):
    label = kval.loads(text)
    assert [one.name for one in label.data_locations()] == names
    with pytest.raises(KeyError):
        label.data_location("TABLE")


@pytest.mark.skipif(not CORPUS.is_dir(), reason="no corpus")
def test_corpus_images_keep_their_data_within_their_files():
    checked = 0
    for line in (CORPUS / "MANIFEST.tsv").read_text().splitlines()[1:]:
        source, path, _, _, kind, _ = line.split("\t")
        if kind not in ("pds3-attached", "vicar", "vicar-eol", "isis-cube"):
            continue
        label = kval.load(CORPUS / source / path, limit=None)
        for one in label.data_locations():
            assert one.found, (path, one.name)
            if one.offset is not None and one.size is not None and one.offset < os.path.getsize(one.file):
                assert one.offset + one.size <= os.path.getsize(one.file), (path, one.name)
                checked += 1
    assert checked > 50
