"""The snippets of docs/python.md run as shown, in order, as one program; they and the
examples of examples/python type-check with mypy."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import kval

ROOT = pathlib.Path(__file__).parents[2]
GUIDE = ROOT / "docs" / "python.md"
EXAMPLES = sorted((ROOT / "examples" / "python").glob("*.py"))
MYPY = shutil.which("mypy", path="/usr/bin") or shutil.which("mypy")
# Strict on the guide, the examples and the package; the third-party packages the
# examples use have no types.
MYPY_CONFIG = """[mypy]
strict = True
[mypy-pandas.*,dask.*,distributed.*]
follow_imports = skip
ignore_missing_imports = True
"""


def snippets():
    return re.findall(r"^```python\n(.*?)^```$", GUIDE.read_text(encoding="utf-8"), re.DOTALL | re.MULTILINE)


@pytest.fixture
def guide_program(tmp_path):
    """The snippets as one program, in a folder holding the label they read."""
    shutil.copy(ROOT / "examples" / "pds3_image.lbl", tmp_path / "image.lbl")
    program = tmp_path / "guide.py"
    program.write_text("\n".join(snippets()), encoding="utf-8")
    return program


def shown_outputs():
    """What the guide says its prints print: the end of their comment, after a colon."""
    return [line.rsplit("#", 1)[1].rsplit(": ", 1)[-1].strip()
            for snippet in snippets() for line in snippet.splitlines() if "print(" in line and "#" in line]


def environment():
    return dict(os.environ, PYTHONPATH=str(pathlib.Path(kval.__file__).parents[1]))


def test_the_guide_has_snippets_of_each_section():
    assert len(snippets()) >= 8 and any("kval.pvl" in snippet for snippet in snippets())


def test_the_snippets_run_as_shown(guide_program):
    ran = subprocess.run([sys.executable, str(guide_program)], cwd=guide_program.parent, capture_output=True,
                         text=True, env=environment())
    assert ran.returncode == 0, ran.stderr
    printed = iter(ran.stdout.splitlines())
    assert shown_outputs() and all(any(line == shown for line in printed) for shown in shown_outputs()), ran.stdout


def test_the_guide_and_the_examples_type_check(guide_program, tmp_path):
    if MYPY is None:
        pytest.skip("mypy is not installed (Debian: apt-get install mypy)")
    config = tmp_path / "mypy.ini"
    config.write_text(MYPY_CONFIG)
    command = [MYPY, "--config-file", str(config), "--cache-dir", str(tmp_path / "cache"), str(guide_program)]
    checked = subprocess.run(command + [str(path) for path in EXAMPLES], capture_output=True, text=True,
                             env=dict(environment(), MYPYPATH=environment()["PYTHONPATH"]))
    assert checked.returncode == 0, checked.stdout
