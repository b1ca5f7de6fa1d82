"""A program written against pvl's interface (examples/python/stamp_isis_label.py) runs on
kval.pvl: it reads a PDS3 label of the corpus, edits an ISIS label and writes it back."""

import os
import pathlib
import subprocess
import sys

import pytest

import kval

SHARED = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", pathlib.Path(__file__).parents[2] / "../shared"))
PRODUCT = SHARED / "corpus" / "ale" / "tests" / "pytests" / "data" / "EN1072174528M"
PROGRAM = pathlib.Path(__file__).parents[2] / "examples" / "python" / "stamp_isis_label.py"


@pytest.mark.skipif(not PRODUCT.exists(), reason="no corpus at %s" % SHARED)
def test_the_program_edits_the_isis_label_and_keeps_the_rest(tmp_path):
    output = tmp_path / "stamped.lbl"
    ran = subprocess.run([sys.executable, str(PROGRAM), str(PRODUCT / "EN1072174528M_pds3.lbl"),
                          str(PRODUCT / "EN1072174528M_isis3.lbl"), str(output)],
                         capture_output=True, text=True, env=dict(os.environ), check=True)
    before = kval.load(PRODUCT / "EN1072174528M_isis3.lbl")["IsisCube"]
    after = kval.load(output)["IsisCube"]
    assert ran.stdout.split() == ["EN1072174528M", str(len(after))]
    observation = after["Observation"]
    assert observation["ProductId"] == "EN1072174528M" and observation["StartYearDoy"] == 2015114
    assert observation["ExposureDuration"] == kval.Quantity(1, "ms")
    assert str(observation["StartTime"]) == "2015-04-24T04:42:19.666463"
    kept = [name for name in before.keys() if name != "Kernels"]
    kept.insert(kept.index("Archive"), "Observation")
    assert list(after.keys()) == kept
    instrument = after["Instrument"]
    assert instrument["TargetName"] == "MERCURY" and list(instrument.keys())[4] == "TargetChecked"
    assert instrument["TargetChecked"] == "TRUE"
    untouched = [name for name in before["Instrument"].keys() if name != "TargetName"]
    assert [instrument[name] for name in untouched] == [before["Instrument"][name] for name in untouched]
    assert after["Archive"] == before["Archive"] and after["Core"] == before["Core"]
