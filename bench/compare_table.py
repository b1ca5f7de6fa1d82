"""Summary of bench/compare: reads the per-run tables in a folder and prints MB/s per
reader (1 MB = 10^6 bytes of label text, as KVAL_scan_aggregate consumed it), the ratios of
KVAL to each reader on the files that both read, the median of the runs, and what each
peer could not read.
   compare_table.py FOLDER RUNS MANIFEST"""
import collections
import os
import statistics
import sys


def read_rows(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as table:
        return [line.rstrip("\n").split("\t") for line in table if line.strip()]


def kval_run(path):
    rows = read_rows(path)
    if rows is None:
        return None
    result = {}
    for path_, members, code, label_bytes, scan_s, read_s, memchr_s, open_read_s in rows:
        result[path_] = {
            "members": int(members), "code": int(code), "bytes": int(label_bytes),
            "scan": float(scan_s), "read": float(read_s), "memchr": float(memchr_s),
            "open_read": float(open_read_s),
        }
    return result


def peer_run(path, read_column_ok):
    rows = read_rows(path)
    if rows is None:
        return None
    return {row[0]: (read_column_ok(row[1]), float(row[2])) for row in rows}


def throughput(files, seconds_of, sizes):
    total_bytes = sum(sizes[f] for f in files)
    total_seconds = sum(seconds_of(f) for f in files)
    return total_bytes / total_seconds / 1e6 if total_seconds > 0 else float("nan")


def kinds_of(manifest_path, corpus_dir):
    kinds = {}
    with open(manifest_path, encoding="utf-8") as manifest:
        next(manifest)
        for line in manifest:
            source, path, _bytes, _sha, kind, _role = line.rstrip("\n").split("\t")[:6]
            kinds[os.path.join(corpus_dir, source, path)] = kind
    return kinds


def main():
    folder, runs, manifest = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    corpus_dir = os.path.dirname(manifest)
    kinds = kinds_of(manifest, corpus_dir)
    kval = [kval_run(os.path.join(folder, f"kval_{r}.tsv")) for r in range(1, runs + 1)]
    peers = {
        "@cumulus/pvl (Node.js)": [peer_run(os.path.join(folder, f"pvl_{r}.tsv"), lambda ok: ok == "1")
                                   for r in range(1, runs + 1)],
        "GDAL label readers (Python)": [peer_run(os.path.join(folder, f"gdal_{r}.tsv"), lambda d: d != "-")
                                        for r in range(1, runs + 1)],
    }
    first = kval[0]
    sizes = {f: v["bytes"] for f, v in first.items()}
    corpus = [f for f in first if f in kinds]
    generated = [f for f in first if f not in kinds]
    kval_read = [f for f in corpus if first[f]["members"] > 0 and first[f]["bytes"] > 0]

    def median(figures):
        figures = [x for x in figures if x == x]
        return statistics.median(figures) if figures else float("nan")

    lines = []
    lines.append(f"Median of {runs} runs; MB/s = 10^6 label bytes per second (label bytes: what KVAL_scan_aggregate consumed).")
    lines.append("Each peer row counts the corpus files that both it and KVAL read (KVAL: a tree with statements);")
    lines.append("'KVAL MB/s' is KVAL_scan_aggregate in memory on those same files, or the reader named in the row.")
    lines.append("")
    lines.append(f"{'reader':<44}{'files':>7}{'MB/s':>10}{'KVAL MB/s':>11}{'KVAL/reader':>13}")

    def row(name, files, reader_seconds, kval_seconds):
        reader = median([throughput(files, lambda f: reader_seconds(run, f), sizes) for run in range(runs)])
        ours = median([throughput(files, lambda f: kval_seconds(run, f), sizes) for run in range(runs)])
        lines.append(f"{name:<44}{len(files):>7}{reader:>10.1f}{ours:>11.1f}{ours / reader:>12.2f}x")

    scan = lambda run, f: kval[run][f]["scan"]  # noqa: E731
    row("KVAL_scan_aggregate, in memory (corpus)", kval_read, scan, scan)
    row("KVAL_read_aggregate, stream rewound", kval_read, lambda run, f: kval[run][f]["read"], scan)
    row("KVAL_read_aggregate, open+read+close", kval_read, lambda run, f: kval[run][f]["open_read"], scan)
    row("memchr line-end count (corpus)", kval_read, lambda run, f: kval[run][f]["memchr"], scan)
    unread = {}
    for name, runs_of_peer in peers.items():
        if runs_of_peer[0] is None:
            lines.append(f"{name:<44}  not run (see above)")
            continue
        both = [f for f in kval_read if runs_of_peer[0].get(f, (False, 0))[0]]
        if both:
            row(name + " (corpus)", both, lambda run, f, p=runs_of_peer: p[run][f][1], scan)
            row("  same files, KVAL open+read+close", both, lambda run, f, p=runs_of_peer: p[run][f][1],
                lambda run, f: kval[run][f]["open_read"])
        unread[name] = [f for f in corpus if not runs_of_peer[0].get(f, (False, 0))[0]]
        for f in generated:
            if runs_of_peer[0].get(f, (False, 0))[0]:
                row(f"{name} ({os.path.basename(f)})", [f], lambda run, f_, p=runs_of_peer: p[run][f_][1], scan)
    lines.append("")
    lines.append(f"{'generated label':<22}{'bytes':>11}{'scan MB/s':>11}{'read MB/s':>11}{'read/scan':>11}"
                 f"{'memchr MB/s':>13}{'scan/memchr':>13}")
    for f in generated:
        figures = {k: median([sizes[f] / kval[run][f][k] / 1e6 for run in range(runs) if kval[run][f][k] > 0])
                   for k in ("scan", "read", "memchr")}
        lines.append(f"{os.path.basename(f):<22}{sizes[f]:>11}{figures['scan']:>11.1f}{figures['read']:>11.1f}"
                     f"{figures['scan'] / figures['read']:>10.2f}x"
                     f"{figures['memchr']:>13.1f}{figures['scan'] / figures['memchr']:>12.4f}x")
    lines.append("")
    codes = collections.Counter(first[f]["code"] for f in corpus)
    no_tree = [f for f in corpus if first[f]["members"] <= 0]
    lines.append(f"KVAL: {len(corpus)} corpus labels, tree with statements from {len(kval_read)}; "
                 f"codes {dict(sorted(codes.items()))}")
    for f in no_tree:
        lines.append(f"  KVAL no statements: {os.path.relpath(f, corpus_dir)} (code {first[f]['code']})")
    for name, files in unread.items():
        by_kind = collections.Counter(kinds[f] for f in files)
        read_count = len(corpus) - len(files)
        lines.append(f"{name}: read {read_count} of {len(corpus)} corpus labels; could not read {len(files)}: "
                     + ", ".join(f"{kind} {count}" for kind, count in sorted(by_kind.items())))
        listing = os.path.join(folder, "unread_" + name.split()[0].strip("@").replace("/", "_") + ".txt")
        with open(listing, "w", encoding="utf-8") as out:
            out.writelines(os.path.relpath(f, corpus_dir) + "\n" for f in files)
        lines.append(f"  (the files are listed in {listing})")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
