"""examples/python/index_labels.py indexes the corpus on a local cluster of two worker
processes into the table that kval get gives for the same keys."""

import json
import math
import os
import pathlib
import subprocess
import sys

import pytest

import kval
from test_corpus import as_json

pandas = pytest.importorskip("pandas", reason="the index example needs pandas (Debian: python3-pandas)")
pytest.importorskip("dask.distributed", reason="the index example needs Dask (Debian: python3-distributed)")

SHARED = pathlib.Path(os.environ.get("KVAL_SHARED_DIR", pathlib.Path(__file__).parents[2] / "../shared"))
CORPUS = SHARED / "corpus"
EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "python" / "index_labels.py"
KVAL_TOOL = os.environ.get("KVAL_TOOL", "")
KEYS = ["PDS_VERSION_ID", "PRODUCT_ID", "TARGET_NAME", "IMAGE/LINES", "/IsisCube/Core/Dimensions/Samples",
        "Dimensions/Lines", "StartTime", "EXPOSURE_DURATION", "FILTER_NAME", "LBLSIZE", "SOURCE_PRODUCT_ID"]


def matches_field(cell, field):
    """Whether a cell of the table holds what kval get printed for it."""
    if cell is None or (isinstance(cell, float) and math.isnan(cell)):
        return field == ""
    if isinstance(cell, str):
        return field == cell.replace("\t", " ").replace("\n", " ").replace("\r", " ")
    if isinstance(cell, (list, kval.Label)):
        return json.loads(field) == as_json(cell)
    return not isinstance(cell, bool) and field != "" and float(field) == cell and type(cell) is type(json.loads(field))


def kval_get(paths):
    command = [KVAL_TOOL, "get", "--no-limit"] + [part for key in KEYS for part in ("-k", key)] + paths
    ran = subprocess.run(command, capture_output=True, check=False)
    assert ran.returncode in (0, 2), ran.stderr
    return [line.split("\t") for line in ran.stdout.decode("utf-8", "surrogateescape").split("\n")[:-1]]


@pytest.mark.skipif(not KVAL_TOOL or not CORPUS.is_dir(), reason="needs KVAL_TOOL (the kval tool) and the corpus")
def test_the_table_of_two_workers_is_that_of_kval_get(tmp_path):
    output = tmp_path / "index.pkl"
    command = [sys.executable, str(EXAMPLE), str(CORPUS), "--workers", "2", "--output", str(output)]
    subprocess.run(command + [part for key in KEYS for part in ("-k", key)], check=True, timeout=600)
    table = pandas.read_pickle(output)
    assert list(table.columns) == ["path"] + KEYS and len(table) > 400
    lines = kval_get(list(table["path"]))
    assert [line[0] for line in lines] == list(table["path"])
    mismatches = [(row.path, key, cell, field) for row, line in zip(table.itertuples(index=False), lines)
                  for key, cell, field in zip(KEYS, row[1:], line[1:]) if not matches_field(cell, field)]
    assert mismatches == []
    filled = {key: int(table[key].notna().sum()) for key in KEYS}
    assert all(count > 0 for count in filled.values()), filled
