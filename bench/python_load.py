"""Throughput of the Python module on the shared corpus: kval.load on every label file
that is text alone (no image data behind the label), and kval.loads on the same bytes
already in memory, in MB of label text per second.

    PYTHONPATH=build/python python3 bench/python_load.py [CORPUS_DIR]
"""

import os
import pathlib
import sys
import time

import kval


def corpus_files(corpus):
    rows = [line.split("\t") for line in (corpus / "MANIFEST.tsv").read_text(encoding="utf-8").splitlines()[1:]]
    return [corpus / row[0] / row[1] for row in rows if len(row) > 5 and row[5] == "label"]


def readable(read, item):
    try:
        read(item)
        return True
    except kval.ParseError:
        return False


def rate(read, items, size):
    """MB per second of the best of five rounds, each at least 0.2 s."""
    best = 0.0
    for _ in range(5):
        rounds, start = 0, time.perf_counter()
        while True:
            for item in items:
                read(item)
            rounds += 1
            elapsed = time.perf_counter() - start
            if elapsed >= 0.2:
                break
        best = max(best, rounds * size / elapsed / 1e6)
    return best


def main():
    default = pathlib.Path(__file__).resolve().parents[2] / "shared" / "corpus"
    corpus = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    load = lambda path: kval.load(path, limit=None)
    paths = [path for path in corpus_files(corpus) if b"\0" not in path.read_bytes() and readable(load, path)]
    texts = [path.read_bytes() for path in paths]
    size = sum(len(text) for text in texts)
    print("%d labels, %.2f MB" % (len(paths), size / 1e6))
    print("kval.load   %8.1f MB/s" % rate(load, paths, size))
    print("kval.loads  %8.1f MB/s" % rate(lambda text: kval.loads(text), texts, size))


if __name__ == "__main__":
    main()
