"""Indexes a folder of labels into a table: one row a file, one column a key, with Dask
spreading the reads over worker processes, on this machine or on a cluster.

    python3 index_labels.py FOLDER -k PRODUCT_ID -k IMAGE/LINES --output index.pkl
    python3 index_labels.py FOLDER -k Lines --scheduler tcp://scheduler:8786

A key is a name or a path as kval get takes them: "LINES" anywhere, "IMAGE/LINES" a LINES
directly in an IMAGE, "/IMAGE/LINES" from the top; names are compared without regard to
case, and the first match in label order is taken. A cell is the value (the number of a
value with units), empty (None) where the file has no such key or holds no label. Without
--scheduler a local cluster of worker processes runs; with it the workers of that
scheduler do: they must have kval and see the files at the same paths."""

import argparse
import pathlib
from typing import Any, List, Optional, Sequence

import dask
import dask.dataframe
import pandas
from dask.distributed import Client, LocalCluster

import kval


def matches(names: Sequence[str], path: str) -> bool:
    """Whether a parameter reached through these names (top first) is the one of the path."""
    wanted = [name.upper() for name in path.strip("/").split("/")]
    found = [name.upper() for name in names]
    return found == wanted if path.startswith("/") else found[-len(wanted):] == wanted


def first_match(label: kval.Label, path: str, above: Sequence[str] = ()) -> Optional[List[Any]]:
    """[value] of the first parameter the path names, depth first in label order; None
    when there is none."""
    for name, value in label.items():
        names = [*above, name]
        if matches(names, path):
            return [value]
        if isinstance(value, kval.Label):
            found = first_match(value, path, names)
            if found is not None:
                return found
    return None


def first_value(label: kval.Label, path: str) -> Any:
    """The value of the first parameter the path names (None for none, as for a name
    without a value)."""
    found = first_match(label, path)
    return None if found is None else found[0]


def label_of(path: str) -> Optional[kval.Label]:
    """The label of the file, all of it (a VICAR file's end-of-file label as its group EOL,
    as kval get reads it); the part read before a fault; None when there is no label."""
    try:
        return kval.load(path, limit=None, eol=True)
    except kval.ParseError as error:
        return error.label
    except OSError:
        return None


def cell_of(value: Any) -> Any:
    """A value as a table holds it: a number without its units, a text as a plain str."""
    if isinstance(value, kval.Quantity):
        value = value.value
    return str(value) if isinstance(value, str) else value


def row_of(path: str, keys: Sequence[str]) -> List[Any]:
    label = label_of(path)
    return [path] + [None if label is None else cell_of(first_value(label, key)) for key in keys]


def files_in(folder: str, pattern: str) -> List[str]:
    return sorted(str(path) for path in pathlib.Path(folder).glob(pattern) if path.is_file())


def table_of(paths: Sequence[str], keys: Sequence[str]) -> pandas.DataFrame:
    """The rows of some files; cells kept as Python objects (an int column with holes
    stays int)."""
    return pandas.DataFrame([row_of(path, keys) for path in paths], columns=["path", *keys], dtype=object)


def index_frame(paths: Sequence[str], keys: Sequence[str], files_per_task: int = 64) -> dask.dataframe.DataFrame:
    """The table as a Dask DataFrame, one partition a task of files_per_task files: with
    millions of files, write it out partition by partition (to_parquet) rather than
    computing it whole."""
    tasks = [dask.delayed(table_of)(paths[at:at + files_per_task], keys) for at in range(0, len(paths), files_per_task)]
    return dask.dataframe.from_delayed(tasks, meta=table_of([], keys))


def index(paths: Sequence[str], keys: Sequence[str]) -> pandas.DataFrame:
    """The table of the files, computed on the Dask client in use (the last one made)."""
    return index_frame(paths, keys).compute().reset_index(drop=True)


def index_on_cluster(paths: List[str], keys: Sequence[str], scheduler: Optional[str], workers: int) -> pandas.DataFrame:
    """The table, computed by the workers of the scheduler, or of a local cluster of worker
    processes when there is none."""
    if scheduler:
        with Client(scheduler):
            return index(paths, keys)
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        with Client(cluster):
            return index(paths, keys)


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("folder")
    options.add_argument("-k", "--key", action="append", required=True, dest="keys", help="a name or path")
    options.add_argument("--pattern", default="**/*", help="the files of the folder to read (default: all)")
    options.add_argument("--scheduler", help="the address of a Dask scheduler (default: a local cluster)")
    options.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    options.add_argument("--output", help="write the table as a pickle (.pkl) or CSV; default: print it")
    arguments = options.parse_args()
    paths = files_in(arguments.folder, arguments.pattern)
    table = index_on_cluster(paths, arguments.keys, arguments.scheduler, arguments.workers)
    if arguments.output is None:
        print(table.to_string())
    elif arguments.output.endswith(".pkl"):
        table.to_pickle(arguments.output)
    else:
        table.to_csv(arguments.output, index=False)


if __name__ == "__main__":
    main()
