"""The kval package on the shared corpus of real labels: every label the C++ layer reads
loads with the same values, and what is written reads back equal."""

import json
import math
import os
import pathlib
import subprocess

import pytest

import kval

SHARED = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", pathlib.Path(__file__).parents[2] / "../shared"))
MANIFEST = SHARED / "corpus" / "MANIFEST.tsv"


def corpus_labels():
    if not MANIFEST.exists():
        return []
    rows = [line.split("\t") for line in MANIFEST.read_text(encoding="utf-8").splitlines()[1:]]
    return [SHARED / "corpus" / row[0] / row[1] for row in rows if len(row) > 5 and row[5] == "label"]


LABELS = corpus_labels()
needs_corpus = pytest.mark.skipif(not LABELS, reason="no corpus at %s" % MANIFEST)


def latin1_text(text):
    """A str as the C++ layer's JSON reads its bytes: UTF-8 kept, any other byte Latin-1."""
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def as_json(value):
    """A value of the package in the C++ layer's JSON mapping."""
    if isinstance(value, kval.Label):
        mapped = {}
        for name, member in value.items():
            name, member = latin1_text(name), as_json(member)
            if name in mapped:
                if not isinstance(mapped[name], _Repeated):
                    mapped[name] = _Repeated([mapped[name]])
                mapped[name].append(member)
            else:
                mapped[name] = member
        return {name: list(member) if isinstance(member, _Repeated) else member for name, member in mapped.items()}
    if isinstance(value, kval.Quantity):
        return {"value": as_json(value.value), "units": latin1_text(value.units)}
    if isinstance(value, list):
        return [as_json(member) for member in value]
    if isinstance(value, str):
        return latin1_text(value)
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


class _Repeated(list):
    """The values of a name that appears more than once."""


def cpp_trees(paths):
    tool = os.environ.get("KVAL_JSON_OF_LABELS")
    if not tool:
        pytest.skip("KVAL_JSON_OF_LABELS names no program")
    output = subprocess.run([tool, *map(str, paths)], check=True, capture_output=True).stdout
    return [json.loads(line) for line in output.decode("utf-8").splitlines()]


def load_or_none(path):
    try:
        return kval.load(path, limit=None)
    except kval.ParseError:
        return None


@needs_corpus
def test_every_label_loads():
    # The labels in broken/ folders are malformed on purpose.
    failed = []
    for path in LABELS:
        if "broken" in path.parts:
            continue
        try:
            kval.load(path, limit=None)
        except kval.ParseError as error:
            failed.append("%s: %s" % (path, error))
    assert not failed


@needs_corpus
def test_values_equal_the_cpp_layer():
    loaded = [(path, load_or_none(path)) for path in LABELS]
    readable = [(path, label) for path, label in loaded if label is not None]
    assert len(readable) > len(LABELS) // 2
    for (path, label), tree in zip(readable, cpp_trees([path for path, _ in readable])):
        assert as_json(label) == tree, path


@needs_corpus
@pytest.mark.parametrize("path", LABELS, ids=lambda path: str(path.relative_to(SHARED / "corpus")))
def test_written_label_reads_back_equal(path):
    label = load_or_none(path)
    if label is None:
        pytest.skip("the label stops at a fault")
    if has_non_finite_real(label):
        # A real beyond the double range reads as an infinity, which PVL cannot spell.
        with pytest.raises(ValueError):
            kval.dumps(label)
        return
    assert kval.loads(kval.dumps(label)) == label


def has_non_finite_real(value):
    if isinstance(value, kval.Label):
        return any(has_non_finite_real(member) for member in value.values())
    if isinstance(value, kval.Quantity):
        return has_non_finite_real(value.value)
    if isinstance(value, list):
        return any(has_non_finite_real(element) for element in value)
    return isinstance(value, float) and not math.isfinite(value)
