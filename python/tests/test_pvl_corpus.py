"""kval.pvl on every label of the corpus that it reads: what it writes, in each layout
that keeps names, reads back equal, and so does what pickle keeps."""

import pickle

import pytest

import kval
import kval.pvl as pvl
from test_corpus import LABELS, SHARED, needs_corpus

ENCODERS = [pvl.encoder.PVLEncoder(), pvl.encoder.ISISEncoder()]


def module_of(path):
    try:
        return pvl.load(path)
    except (pvl.LexerError, pvl.ParseError) as error:
        pytest.skip("kval.pvl does not read it: %s" % error)


@needs_corpus
@pytest.mark.parametrize("path", LABELS, ids=[str(path.relative_to(SHARED / "corpus")) for path in LABELS])
def test_written_and_pickled_labels_read_back_equal(path):
    module = module_of(path)
    assert pvl.loads(pvl.dumps(module)) == module
    for encoder in ENCODERS:
        assert pvl.loads(pvl.dumps(module, encoder=encoder)) == module
    assert pickle.loads(pickle.dumps(module)) == module
    label = kval.load(path, limit=None)
    assert pickle.loads(pickle.dumps(label)) == label


@needs_corpus
def test_most_labels_of_the_corpus_read():
    read = 0
    for path in LABELS:
        try:
            pvl.load(path)
            read += 1
        except (pvl.LexerError, pvl.ParseError):
            pass
    assert read >= 0.9 * len(LABELS)
