"""The package's stubs type-check the documented idioms with mypy, and still catch misuse."""

import os
import pathlib
import subprocess
import sys

import pytest

import kval

mypy = pytest.importorskip("mypy")
IDIOMS = pathlib.Path(__file__).with_name("typing") / "idioms.py"


def checked(path, cache):
    environment = dict(os.environ, MYPYPATH=str(pathlib.Path(kval.__file__).parents[1]))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cache), str(path)],
                          capture_output=True, text=True, env=environment)


def test_documented_idioms_type_check(tmp_path):
    result = checked(IDIOMS, tmp_path / "cache")
    assert result.returncode == 0, result.stdout


@pytest.mark.parametrize("line", [
    "x: int = kval.loads('A = 1').kind",
    "kval.load(3)",
    "kval.dumps(kval.Label(), style='xml')",
    "kval.Label().getall(1)",
    "d: str = kval.DateTime('12:30').value",
])
def test_misuse_is_caught(tmp_path, line):
    program = tmp_path / "misuse.py"
    program.write_text("import kval\n" + line + "\n")
    result = checked(program, tmp_path / "cache")
    assert result.returncode == 1 and "error:" in result.stdout
