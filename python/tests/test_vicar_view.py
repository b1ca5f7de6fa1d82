"""kval.vicar_view: a VICAR label in its sections, on small labels and on every VICAR file
of the shared corpus, whose history is checked against the task sequence of the bytes."""

import os
import pathlib
import re

import pytest

import kval

SHARED = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", pathlib.Path(__file__).parents[2] / "../shared"))
MANIFEST = SHARED / "corpus" / "MANIFEST.tsv"
STRUCTURE = ("PROPERTY", "TASK", "EOL label")


def vicar_files():
    if not MANIFEST.exists():
        return []
    rows = [line.split("\t") for line in MANIFEST.read_text(encoding="utf-8").splitlines()[1:]]
    return [(SHARED / "corpus" / row[0] / row[1], row[4]) for row in rows if len(row) > 5 and row[4].startswith("vicar")]


FILES = vicar_files()

# A keyword after a blank or at the start, "=", then a quoted string (doubled quotes
# inside) or a bare word; quoted strings elsewhere are skipped whole.
ITEM = re.compile(rb"'(?:[^']|'')*'|(?:(?<= )|^)([A-Za-z0-9_]+) *= *('(?:[^']|'')*'|[^ ]*)")


def tasks_in_text(text):
    """The values of TASK in a VICAR label text, in order; the label ends at a zero byte."""
    tasks = []
    for found in ITEM.finditer(text.split(b"\0")[0]):
        if found.group(1) == b"TASK":
            value = found.group(2)
            tasks.append(value[1:-1].replace(b"''", b"'").decode("latin-1") if value.startswith(b"'") else value.decode())
    return tasks


def label_text(data):
    """The first LBLSIZE bytes."""
    return data[: int(re.match(rb"LBLSIZE *= *(\d+)", data).group(1))]


def task_names(sections):
    return [task["TASK"] for task in sections.get("TASK", [])]


def expect_no_collision(sections):
    keys = sections.keys()
    for name in STRUCTURE:
        assert keys.count(name) <= 1, name
    for task in sections.get("TASK", []):
        assert task.keys().count("TASK") == 1


@pytest.mark.skipif(not FILES, reason="no corpus at %s" % MANIFEST)
@pytest.mark.parametrize("path,kind", FILES, ids=[str(path.name) for path, _ in FILES])
def test_history_follows_the_label_text(path, kind):
    data = path.read_bytes()
    view = kval.vicar_view(kval.load(path, eol=True))
    front = label_text(data)
    assert task_names(view) == tasks_in_text(front)
    expect_no_collision(view)
    assert ("EOL label" in view) == (kind == "vicar-eol")
    if kind == "vicar-eol":
        end = label_text(data[data.rindex(b"LBLSIZE=", len(front)):])
        assert task_names(view["EOL label"]) == tasks_in_text(end)
        expect_no_collision(view["EOL label"])
        assert view["EOL"] == 1


@pytest.mark.parametrize("text,expected", [
    ("LBLSIZE=20  A=1", [("LBLSIZE", 20), ("A", 1)]),
    ("LBLSIZE=20  PROPERTY='P'  B=1  PROPERTY='Q'", [("LBLSIZE", 20), ("PROPERTY", [("P", [("B", 1)]), ("Q", [])])]),
    ("LBLSIZE=20  TASK='GEN'  USER='me'  DAT_TIM='now'  C=2  TASK='GEN'",
     [("LBLSIZE", 20), ("TASK", [[("TASK", "GEN"), ("USER", "me"), ("DAT_TIM", "now"), ("C", 2)], [("TASK", "GEN")]])]),
])
def test_sections_of_small_labels(text, expected):
    def plain(value):
        if isinstance(value, kval.Label):
            return [(name, plain(member)) for name, member in value.items()]
        if isinstance(value, list):
            return [plain(member) for member in value]
        return value
    label = kval.loads(text)
    before = label.items()
    assert plain(kval.vicar_view(label)) == expected
    assert label.items() == before, "the label is left as it is"


def test_a_label_is_needed():
    with pytest.raises(TypeError):
        kval.vicar_view(42)
