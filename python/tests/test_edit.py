"""kval.Document and kval.edit: edits that change only the statements named, refusals
that change nothing, and files saved on a clean exit only."""

import os
import pathlib
import shutil

import pytest

import kval

FIXTURES = pathlib.Path(__file__).parents[2] / "tests" / "fixtures" / "documents"
SHARED = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", pathlib.Path(__file__).parents[2] / "../shared"))
CUBE = SHARED / "corpus" / "isis3" / "isis" / "tests" / "data" / "hicubeit" / "RE.cub"

PDS3 = (FIXTURES / "pds3_crlf.lbl").read_bytes().decode("ascii")


@pytest.mark.parametrize("edit, old, new", [
    (lambda d: d.set("IMAGE/LINES", 2048), "  LINES              = 1024\r\n", "  LINES              = 2048\r\n"),
    (lambda d: d.set("SCALING_FACTOR", 0.25), "= 1.00000\r\n", "= 0.25\r\n"),
    (lambda d: d.set("TARGET_NAME", '"MARS AND PHOBOS"'), "= MARS\r\n", '= "MARS AND PHOBOS"\r\n'),
    (lambda d: d.set("EXPOSURE_DURATION", kval.Quantity(25, "S")), "= 12.500 <MS>", "= 25 <S>"),
    (lambda d: d.add("IMAGE/OFFSET", 0.5), "  SCALING_FACTOR     = 1.00000\r\n",
     "  SCALING_FACTOR     = 1.00000\r\n  OFFSET             = 0.5\r\n"),
    (lambda d: d.remove("START_TIME"), "START_TIME           = 2006-11-17T03:35:34.230\r\n", ""),
    (lambda d: d.rename("ITEMS", "BINS"), "  ITEMS              = 256\r\n", "  BINS               = 256\r\n"),
])
def test_an_edit_changes_only_its_statement(edit, old, new):
    document = kval.Document(PDS3)
    assert document.editable and document.error == ""
    edit(document)
    assert PDS3.count(old) == 1
    assert document.text == PDS3.replace(old, new)


@pytest.mark.parametrize("edit, because", [
    (lambda d: d.set("NOWHERE", 1), "names no parameter"),
    (lambda d: d.set("TARGET_NAME", "1 2"), "more than one PVL value"),
    (lambda d: d.set("TARGET_NAME", "(1"), "is not a PVL value"),
    (lambda d: d.add("TARGET_NAME", 1), "is there already"),
    (lambda d: d.rename("TARGET_NAME", "TWO WORDS"), "not a name"),
])
def test_a_refused_edit_raises_and_changes_nothing(edit, because):
    document = kval.Document(PDS3)
    with pytest.raises(kval.EditError, match=because):
        edit(document)
    assert document.text == PDS3


def test_values_are_pvl_text_or_numbers():
    document = kval.Document(PDS3)
    with pytest.raises(TypeError):
        document.set("IMAGE/LINES", [1, 2])
    with pytest.raises(TypeError):
        document.set("IMAGE/LINES", True)
    with pytest.raises(ValueError):
        document.set("IMAGE/LINES", float("nan"))
    assert document.text == PDS3


def test_several_matches_need_all():
    document = kval.Document("A = 1\nGROUP = G\n  A = 2\nEND_GROUP = G\nEND\n")
    with pytest.raises(kval.EditError, match="names 2 parameters"):
        document.set("A", 3)
    document.set("A", 3, all=True)
    assert document.label["G"]["A"] == 3 and document.label["A"] == 3


def test_edit_saves_on_a_clean_exit(tmp_path):
    path = tmp_path / "label.lbl"
    path.write_bytes(PDS3.encode("ascii"))
    with kval.edit(path) as document:
        document.set("IMAGE/LINES", 4096)
        document.add_group("PROCESSING")
        assert path.read_bytes() == PDS3.encode("ascii"), "nothing is written before the block ends"
    saved = path.read_bytes().decode("ascii")
    assert kval.load(path)["IMAGE"]["LINES"] == 4096
    assert "GROUP                = PROCESSING\r\nEND_GROUP            = PROCESSING\r\nEND\r\n" in saved


def test_edit_leaves_the_file_untouched_on_an_exception(tmp_path):
    path = tmp_path / "label.lbl"
    path.write_bytes(PDS3.encode("ascii"))
    with pytest.raises(RuntimeError):
        with kval.edit(path) as document:
            document.set("IMAGE/LINES", 4096)
            raise RuntimeError("stop")
    assert path.read_bytes() == PDS3.encode("ascii")


def test_a_file_changed_during_the_edit_is_not_written(tmp_path):
    path = tmp_path / "label.lbl"
    path.write_bytes(PDS3.encode("ascii"))
    changed = PDS3.replace("MARS", "MOON").encode("ascii")
    with pytest.raises(kval.EditError, match="changed since it was opened"):
        with kval.edit(path) as document:
            document.set("IMAGE/LINES", 4096)
            path.write_bytes(changed)
    assert path.read_bytes() == changed


def test_a_missing_file_raises_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        kval.Document.open(tmp_path / "none.lbl")
    with pytest.raises(kval.EditError, match="no file to save to"):
        kval.Document(PDS3).save()


@pytest.mark.skipif(not CUBE.exists(), reason="no corpus cube at %s" % CUBE)
def test_a_cube_is_edited_inside_its_label_area(tmp_path):
    path = tmp_path / "cube.cub"
    shutil.copyfile(CUBE, path)
    os.chmod(path, 0o644)
    before = path.read_bytes()
    with kval.edit(path) as document:
        assert document.area == "ISIS cube"
        document.add("IsisCube/KvalNote", '"edited in place"')
    after = path.read_bytes()
    assert len(after) == len(before)
    assert after[65536:] == before[65536:]
    assert kval.load(path)["IsisCube"]["KvalNote"] == "edited in place"
    with pytest.raises(kval.EditError, match="bytes missing"):
        kval.Document.open(path).add("IsisCube/Long", '"%s"' % ("x" * 70000))
    assert path.read_bytes() == after


def test_a_label_in_sized_records_is_edited_record_by_record(tmp_path):
    path = tmp_path / "sized.img"
    shutil.copyfile(FIXTURES / "sized_records.img", path)
    before = path.read_bytes()
    with kval.edit(path) as document:
        assert document.area == "sized records"
        document.set("MISSION_NAME", '"NEAR"')
        with pytest.raises(kval.EditError, match="bytes missing"):
            document.set("MISSION_NAME", '"FARTHER AWAY THAN EVER"')
    after = path.read_bytes()
    assert len(after) == len(before)
    record = b'\x19\x00MISSION_NAME = "FAR AWAY"\x00'
    assert after.replace(b'\x19\x00MISSION_NAME = "NEAR"    \x00', record) == before
    assert kval.load(path)["MISSION_NAME"] == "NEAR"


VICAR_EOL = SHARED / "corpus" / "gdal" / "autotest" / "gdrivers" / "data" / "vicar" / "vicar_byte.vic"


@pytest.mark.skipif(not VICAR_EOL.exists(), reason="no corpus VICAR file at %s" % VICAR_EOL)
def test_paths_under_eol_edit_the_end_of_file_label(tmp_path):
    path = tmp_path / "image.vic"
    shutil.copyfile(VICAR_EOL, path)
    before = path.read_bytes()
    with kval.edit(path) as document:
        document.set("EOL/TASK", "'KVAL'")
    after = path.read_bytes()
    assert len(after) == len(before)
    end = 364 + 3 * 4  # LBLSIZE, then NL lines of NS bytes: where the end-of-file label starts
    assert after[:end] == before[:end]
    assert after[end:] == before[end:].replace(b"TASK='GEN'", b"TASK='KVAL'")[:len(before) - end]
    assert kval.load(path, eol=True).getall("EOL")[-1]["TASK"] == "KVAL"
