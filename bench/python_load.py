"""Throughput of the Python module on the shared corpus, in MB of label text per second,
on every label file that is text alone (no image data behind the label):

- kval.load of each path, against the C stream reader (KVAL_read_aggregate) on the same
  files in the same process, reached through ctypes in the extension itself;
- kval.loads of the same bytes already in memory;
- kval.load with every value then taken (the whole label walked), which builds them all;
- thread scaling: eight threads each loading a different label against one thread
  loading the same eight, for kval.load and for the C reader.

    PYTHONPATH=build/python python3 bench/python_load.py [CORPUS_DIR]

Timings are noisy on a shared machine: each figure is the median of seven rounds, and the
rounds of kval.load and the C reader alternate.
"""

import ctypes
import os
import pathlib
import statistics
import sys
import threading
import time

import kval
from kval import _kval

NO_LIMIT = ctypes.c_ulong(-1).value


def corpus_files(corpus):
    rows = [line.split("\t") for line in (corpus / "MANIFEST.tsv").read_text(encoding="utf-8").splitlines()[1:]]
    return [corpus / row[0] / row[1] for row in rows if len(row) > 5 and row[5] == "label"]


def readable(read, item):
    try:
        read(item)
        return True
    except kval.ParseError:
        return False


class CReader:
    """The library's stream reader, from the extension that kval.load runs (ctypes lets go
    of the interpreter lock for each call)."""

    def __init__(self):
        libc = ctypes.CDLL(None)
        self.fopen, self.fclose = libc.fopen, libc.fclose
        self.fopen.restype, self.fopen.argtypes = ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p]
        self.fclose.argtypes = [ctypes.c_void_p]
        library = ctypes.CDLL(_kval.__file__)
        self.read_aggregate = library.KVAL_read_aggregate
        self.read_aggregate.restype = ctypes.c_void_p
        self.read_aggregate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.free_parameter = library.KVAL_free_parameter
        self.free_parameter.argtypes = [ctypes.c_void_p]

    def __call__(self, path):
        stream = self.fopen(os.fsencode(path), b"rb")
        self.free_parameter(self.read_aggregate(stream, NO_LIMIT, None))
        self.fclose(stream)


def walked(value):
    """Every value of a label taken, so that all of them are built."""
    if isinstance(value, kval.Label):
        for _, member in value.items():
            walked(member)
    elif isinstance(value, list):
        for member in value:
            walked(member)


def one_round(read, items):
    start = time.perf_counter()
    for item in items:
        read(item)
    return time.perf_counter() - start


def rates(readers, items, size, rounds=7):
    """Median MB/s of each reader, the rounds of the readers interleaved; a round repeats
    the items until it has taken 0.2 s."""
    passes = {name: max(1, int(0.2 / max(one_round(read, items), 1e-6))) for name, read in readers.items()}
    figures = {name: [] for name in readers}
    for _ in range(rounds):
        for name, read in readers.items():
            elapsed = sum(one_round(read, items) for _ in range(passes[name]))
            figures[name].append(passes[name] * size / elapsed / 1e6)
    return {name: statistics.median(values) for name, values in figures.items()}


def threaded_rate(read, paths, threads, seconds=0.5):
    """MB/s of `threads` threads reading for a while, thread i reading paths[i] again and
    again (one thread: all the paths in turn). Each thread counts what it read, so that
    labels of different sizes do not leave threads idle."""
    work = [paths] if threads == 1 else [[path] for path in paths]
    sizes = {path: path.stat().st_size for path in paths}
    done = [0] * len(work)
    barrier = threading.Barrier(len(work) + 1)
    deadline = []

    def run(index, mine):
        barrier.wait()
        while time.perf_counter() < deadline[0]:
            for path in mine:
                read(path)
                done[index] += sizes[path]

    workers = [threading.Thread(target=run, args=(index, mine)) for index, mine in enumerate(work)]
    for worker in workers:
        worker.start()
    start = time.perf_counter()
    deadline.append(start + seconds)
    barrier.wait()
    for worker in workers:
        worker.join()
    return sum(done) / (time.perf_counter() - start) / 1e6


def scaling(read, paths, rounds=5):
    """Median MB/s of one thread and of eight, the rounds interleaved, and their ratio."""
    one, eight = [], []
    for _ in range(rounds):
        one.append(threaded_rate(read, paths, 1))
        eight.append(threaded_rate(read, paths, len(paths)))
    one, eight = statistics.median(one), statistics.median(eight)
    return one, eight, eight / one


def main():
    default = pathlib.Path(__file__).resolve().parents[2] / "shared" / "corpus"
    corpus = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    load = lambda path: kval.load(path, limit=None)  # (the whole label also where that is not the default)
    paths = [path for path in corpus_files(corpus) if b"\0" not in path.read_bytes() and readable(load, path)]
    texts = [path.read_bytes() for path in paths]
    size = sum(len(text) for text in texts)
    c_reader = CReader()
    print("%d labels, %.2f MB" % (len(paths), size / 1e6))
    figures = rates({"kval.load": load, "C reader": c_reader, "kval.load, walked": lambda path: walked(load(path))},
                    paths, size)
    figures.update(rates({"kval.loads": kval.loads}, texts, size))
    for name, figure in figures.items():
        print("%-20s %8.1f MB/s" % (name, figure))
    print("kval.load / C reader   %5.0f %%" % (100 * figures["kval.load"] / figures["C reader"]))
    largest = sorted(paths, key=lambda path: path.stat().st_size)[-8:]
    print("threads, the 8 largest labels (%.2f MB):" % (sum(path.stat().st_size for path in largest) / 1e6))
    for name, read in (("kval.load", load), ("C reader", c_reader),
                       ("kval.load, walked", lambda path: walked(load(path)))):
        one, eight, ratio = scaling(read, largest)
        print("  %-18s 1 thread %7.1f MB/s, 8 threads %7.1f MB/s: %4.1fx" % (name, one, eight, ratio))


if __name__ == "__main__":
    main()
