#!/usr/bin/env python3
"""Tests of the kval program, run as a user runs it.

Fixtures: exact output and exit status of each subcommand on small labels. Corpus: every
label of the shared corpus that is not broken on purpose passes `kval check` (status 0 or 1),
gives JSON that parses and holds every statement of the tree the library reads, and
`kval get` gives what the library's search gives (both from the label_listing program).

Where the library's readers decide how a damaged label ends (repaired or stopped), the
expected diagnostics come from the library's own verdict on the same bytes
(verdict_listing), so that the program is held to say what the library says.

Environment: KVAL_CLI (the program), KVAL_CLI_FIXTURES, KVAL_CORPUS, KVAL_LABEL_LISTING,
KVAL_VERDICT_LISTING.
Usage: test_kval.py [Fixtures|Corpus|CorpusCheck]
"""
import codecs
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

KVAL = os.environ["KVAL_CLI"]
FIXTURES = os.environ["KVAL_CLI_FIXTURES"]
CORPUS = os.environ.get("KVAL_CORPUS", "")
LISTING = os.environ.get("KVAL_LABEL_LISTING", "")
VERDICTS = os.environ["KVAL_VERDICT_LISTING"]
STOPPED_OR_CUT = (2, 3)  # KVAL_STOPPED, KVAL_CUT


def fixture(name):
    return os.path.join(FIXTURES, name)


def kval(*arguments, stdin=b""):
    done = subprocess.run([KVAL, *arguments], input=stdin, capture_output=True, timeout=600)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def verdict_of(data, *options):
    """The library's verdict on the bytes: {part: (outcome, stop, repairs)}, part "front"
    or "eol", stop and each repair (code, offset, line, column, message)."""
    with tempfile.NamedTemporaryFile(delete=False) as label:
        label.write(data)
    try:
        done = subprocess.run([VERDICTS, *options, label.name], capture_output=True, timeout=600, check=True)
    finally:
        os.unlink(label.name)
    parts = {}
    for line in done.stdout.decode("utf-8", "surrogateescape").splitlines():
        tag, *fields = line.split("\t")
        if tag == "V":
            part, outcome, code, offset, place_line, column, message = fields
            parts[part] = (int(outcome), (int(code), int(offset), int(place_line), int(column), message), [])
        elif tag == "R":
            part, code, offset, place_line, column, message = fields
            parts[part][2].append((int(code), int(offset), int(place_line), int(column), message))
    return parts


def is_binary(byte):
    return (byte < 0x20 and byte not in b" \t\n\v\f\r") or byte == 0x7F


def expected_check(data, *options):
    """What `kval check` on standard input must print and end with, by the library's verdict:
    each repair a warning; a stop an error, told as binary data when it is at a control
    character."""
    outcome, stop, repairs = verdict_of(data, *options)["front"]
    lines = [f"-:{line}:{column}: warning: {message}\n" for _, _, line, column, message in repairs]
    if outcome in STOPPED_OR_CUT:
        _, offset, line, column, message = stop
        if offset < len(data) and is_binary(data[offset]):
            message = f"binary data at line {line}, column {column}: not a text label"
        lines.append(f"-:{line}:{column}: error: {message}\n")
    return (2 if outcome in STOPPED_OR_CUT else 1 if repairs else 0), "".join(lines)


CLEAN = fixture("clean.lbl")
STOPPED = fixture("stopped.lbl")
EMPTY = fixture("empty.lbl")
MISSING = fixture("no such file.lbl")


class Fixtures(unittest.TestCase):
    def test_check_reports_faults_in_compiler_form(self):
        cases = [
            ([CLEAN], 0, "kval check: 1 file: 1 clean, 0 with repairs only, 0 with errors (0 errors, 0 warnings)\n"),
            ([CLEAN, STOPPED, EMPTY, MISSING], 2,
             f"{STOPPED}:3:7: error: Illegal syntax.\n"
             f"{EMPTY}: error: the file is empty\n"
             f"{MISSING}: error: cannot open: No such file or directory\n"
             "kval check: 4 files: 1 clean, 0 with repairs only, 3 with errors (3 errors, 0 warnings)\n"),
        ]
        for arguments, status, out in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(kval("check", *arguments), (status, out, ""))

    def test_check_in_strict_mode_fails_on_what_lenient_mode_reads(self):
        text = b"A = 1\nB = 2 <m\nEND\n"
        status, out, _ = kval("check", "--strict", "-", stdin=text)
        self.assertEqual(status, 2)
        self.assertIn("-:2:7: error: Missing end of units string.\n", out)
        self.assertEqual(kval("check", "-", stdin=text), (1, "-:2:7: warning: units not closed: no '>' follows\n"
                         "kval check: 1 file: 0 clean, 1 with repairs only, 0 with errors (0 errors, 1 warning)\n", ""))

    def test_labels_without_a_proper_end_are_told_as_the_library_decides(self):
        no_end = b"Group = G\n  A = 1\n"
        glued = b"A = 1\nEND\xf8\x0b(\x00\x01"
        summary = {0: "kval check: 1 file: 1 clean, 0 with repairs only, 0 with errors (0 errors, 0 warnings)\n",
                   1: "kval check: 1 file: 0 clean, 1 with repairs only, 0 with errors (0 errors, {} warning{})\n",
                   2: "kval check: 1 file: 0 clean, 0 with repairs only, 1 with errors (1 error, {} warning{})\n"}
        cases = [
            (no_end, []), (no_end, ["--strict"]), (b"A = 1\n/* the end */\n", []), (glued, []), (b"END\xf8\x01", []),
            (glued, ["--strict"]), (b"A = 1\nXEND\xf8\x01", []), (b"A = 1\nB = END\x01", []), (b"A = 1 END\x01", []),
            (b"OBJECT = IMAGE\n  LINES = 1024\n", []),
        ]
        for text, options in cases:
            with self.subTest(text=text, options=options):
                status, out = expected_check(text, *options)
                warnings = out.count(": warning: ")
                self.assertEqual(kval("check", *options, "-", stdin=text),
                                 (status, out + summary[status].format(warnings, "" if warnings == 1 else "s"), ""))
        # Stopped or repaired, json gives the tree read; the status says which it was.
        status, out, err = kval("json", "-", stdin=no_end)
        self.assertEqual(json.loads(out), {"G": {"A": 1}})
        self.assertEqual(status, 2 if verdict_of(no_end)["front"][0] in STOPPED_OR_CUT else 0)

    def test_an_end_of_file_label_without_end_is_told_as_the_library_decides(self):
        front = b"LBLSIZE=100 FORMAT='BYTE' TYPE='IMAGE' EOL=1 RECSIZE=4 NL=2 NS=4 NB=1 NBB=0 NLB=0"
        image = front.ljust(100, b"\0") + b"\x01" * 8 + b"X=1 GROUP = G Y = 2 "
        outcome, stop, repairs = verdict_of(image)["eol"]
        place = " (end-of-file label, line {}, column {})"
        expected = [f"-: warning: {message}" + place.format(line, column) for _, _, line, column, message in repairs]
        if outcome in STOPPED_OR_CUT:
            expected.append(f"-: error: the end-of-file label stops early: {stop[4]}" + place.format(stop[2], stop[3]))
        self.assertTrue(expected)
        status, out, _ = kval("check", "-", stdin=image)
        self.assertEqual((status, out.splitlines()[:-1]), (2 if outcome in STOPPED_OR_CUT else 1, expected))
        status, out, _ = kval("json", "-", stdin=image)
        self.assertEqual(json.loads(out)["EOL"][1], {"X": 1, "G": {"Y": 2}})

    def test_get_prints_values_as_they_read_back(self):
        keys = ["LINES", "/IMAGE/LINE_SAMPLES", "SCALE", "EXPOSURE", "FILTERS", "NOTE", "FLAG", "NOWHERE",
                "TARGET_NAME"]
        arguments = [a for key in keys for a in ("-k", key)]
        status, out, err = kval("get", CLEAN, *arguments)
        self.assertEqual((status, err), (0, f"kval: {CLEAN}: absent: NOWHERE\n"))
        self.assertEqual(out, '1024\t1024\t0.001\t12.5\t["RED","GREEN\\tX"]\ttwo lines\t\t\tMARS\n')
        status, out, _ = kval("get", CLEAN, "-k", "EXPOSURE", "--units", "-k", "IMAGE/LINES", "--header")
        self.assertEqual((status, out), (0, "EXPOSURE\tIMAGE/LINES\n12.5 <ms>\t1024\n"))

    def test_get_names_each_of_several_files_and_keeps_a_line_for_a_failed_one(self):
        status, out, err = kval("get", "-k", "A", "-k", "LINES", "--header", CLEAN, MISSING, STOPPED)
        self.assertEqual(status, 2)
        self.assertEqual(out, f"FILE\tA\tLINES\n{CLEAN}\t\t1024\n{MISSING}\t\t\n{STOPPED}\t1\t\n")
        self.assertEqual(err, f"kval: {CLEAN}: absent: A\n"
                              f"kval: {MISSING}: error: cannot open: No such file or directory\n"
                              f"kval: {STOPPED}:3:7: error: Illegal syntax.\n")

    def test_json_of_one_file_is_the_label_object(self):
        status, out, err = kval("json", CLEAN)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out), {
            "PDS_VERSION_ID": "PDS3", "TARGET_NAME": "MARS",
            "IMAGE": [{"LINES": 1024, "LINE_SAMPLES": 1024, "EXPOSURE": {"value": 12.5, "units": "ms"},
                       "SCALE": 0.001, "FILTERS": ["RED", "GREEN\tX"], "NOTE": "two lines"},
                      {"LINES": 2}],
            "FLAG": None})
        self.assertTrue(out.startswith('{\n  "PDS_VERSION_ID": "PDS3",\n'))

    def test_json_of_several_files_is_json_lines_in_argument_order(self):
        status, out, err = kval("json", "-j", "3", STOPPED, MISSING, CLEAN, EMPTY)
        self.assertEqual(status, 2)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([line["path"] for line in lines], [STOPPED, MISSING, CLEAN, EMPTY])
        self.assertEqual(lines[0], {"path": STOPPED, "outcome": "stopped", "repairs": [], "label": {"A": 1, "G": {}},
                                    "error": "Illegal syntax.", "line": 3, "column": 7})
        self.assertEqual(lines[1], {"path": MISSING, "outcome": "unreadable", "repairs": [],
                                    "error": "cannot open: No such file or directory"})
        self.assertEqual((lines[2]["outcome"], lines[2]["repairs"], lines[2]["label"]["TARGET_NAME"]),
                         ("clean", [], "MARS"))
        self.assertEqual(lines[3], {"path": EMPTY, "outcome": "unreadable", "repairs": [], "error": "the file is empty"})
        self.assertEqual(err.count("kval: "), 3)

    def test_inputs_from_standard_input_and_lists_keep_their_place(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
            listing.write(f"{CLEAN}\r\n\n{STOPPED}\n")
        try:
            status, out, _ = kval("get", "-k", "A", "-k", "B", "-", "--files-from", listing.name, CLEAN,
                                  stdin=b"A = x\nB = 'y z'\nEND\n")
            self.assertEqual(status, 2)
            self.assertEqual(out, f"-\tx\ty z\n{CLEAN}\t\t\n{STOPPED}\t1\t\n{CLEAN}\t\t\n")
            status, out, _ = kval("get", "-k", "LINES", "--files-from", "-", stdin=f"{CLEAN}\n".encode())
            self.assertEqual((status, out), (0, f"{CLEAN}\t1024\n"))
        finally:
            os.unlink(listing.name)

    def test_output_order_holds_with_many_files_and_jobs(self):
        files = [CLEAN, STOPPED, MISSING] * 100
        single = kval("get", "-k", "A", "-k", "LINES", "-j", "1", *files)
        for jobs in ("2", "7", "64"):
            with self.subTest(jobs=jobs):
                self.assertEqual(kval("get", "-k", "A", "-k", "LINES", "-j", jobs, *files), single)
        self.assertEqual(single[1].count("\n"), 300)

    def test_read_limit(self):
        # 100 bytes end inside LINE_SAMPLES: the cut is told where that statement starts,
        # and the statement is not kept.
        status, out, _ = kval("check", "--limit", "100", CLEAN)
        self.assertEqual(status, 2)
        self.assertIn("clean.lbl:5:3: error: Label cut at the read limit.", out)
        status, out, err = kval("get", "--limit", "100", "-k", "/IMAGE/LINES", "-k", "/IMAGE/LINE_SAMPLES", CLEAN)
        self.assertEqual((status, out), (2, "1024\t\n"))
        self.assertIn("Label cut at the read limit.", err)
        for arguments in (["--limit", "1K"], ["--no-limit"], ["--limit=4096"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(kval("check", *arguments, CLEAN)[0], 0)

    def test_a_label_longer_than_the_limit_is_an_error_and_one_that_fits_is_not(self):
        label = b"A = 1\r\nB = 22\r\nEND\r\n"
        image = label + b"\x00\x01" * 50
        cut = "-:{}: error: Label cut at the read limit. (--limit BYTES or --no-limit reads further)\n"
        cases = [(len(label), 0, ""), (len(label) - 1, 0, ""), (12, 2, cut.format("2:1"))]
        for limit, status, out in cases:
            with self.subTest(limit=limit):
                result = kval("check", "--limit", str(limit), "-", stdin=image)
                self.assertEqual(result[:2], (status, out + result[1].splitlines(True)[-1]))
        self.assertEqual(kval("get", "-k", "A", "-k", "B", "--limit", "12", "-", stdin=image),
                         (2, "1\t\n", "kval: " + cut.format("2:1")))
        long_label = b"".join(b"A%d = %d\n" % (n, n) for n in range(30000)) + b"END\n"
        self.assertGreater(len(long_label), 262144)
        for arguments, status in (([], 2), (["--no-limit"], 0)):
            with self.subTest(arguments=arguments):
                self.assertEqual(kval("check", *arguments, "-", stdin=long_label)[0], status)
        # Without a limit a statement of any length is read; a limit below it cuts it.
        long_name = b"A = 1\n" + b"N" * (3 << 20) + b" = 2\nEND\n"
        self.assertEqual(kval("check", "--no-limit", "-", stdin=long_name)[0], 0)
        self.assertEqual(kval("check", "--limit", "4M", "-", stdin=long_name)[0], 0)
        status, out, _ = kval("check", "--limit", "2M", "-", stdin=long_name)
        self.assertEqual(status, 2)
        self.assertIn("-:2:1: error: Label cut at the read limit. (--limit BYTES or --no-limit reads further)", out)

    def test_usage_errors(self):
        cases = [
            [], ["frobnicate", CLEAN], ["check"], ["get", CLEAN], ["check", "-k", "A", CLEAN],
            ["check", "-j", "0", CLEAN], ["check", "-j", "x", CLEAN], ["check", "--limit", "0", CLEAN],
            ["check", "--limit", "12Q", CLEAN], ["check", "--limit", "99999999999999999999", CLEAN],
            ["check", "--bogus", CLEAN], ["get", CLEAN, "-k"], ["check", "-", "-"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                status, out, err = kval(*arguments)
                self.assertIn(status, (2, 64) if arguments == ["check", "-", "-"] else (64,))
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("kval: "), err)

    def test_help_and_version(self):
        for arguments in (["--help"], ["-h"], ["check", "--help"]):
            status, out, _ = kval(*arguments)
            self.assertEqual(status, 0)
            self.assertIn("usage: kval check", out)
        status, out, _ = kval("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^kval \d+\.\d+\.\d+\n$")

    def test_files_that_cannot_be_read_are_told_and_keep_their_place(self):
        with tempfile.TemporaryDirectory() as folder:
            unreadable = os.path.join(folder, "locked.lbl")
            with open(unreadable, "wb") as locked:
                locked.write(b"A = 1\nEND\n")
            os.chmod(unreadable, 0)
            cases = [(folder, "cannot open: Is a directory"), (MISSING, "cannot open: No such file or directory"),
                     ("/dev/null", "the file is empty")]
            if os.geteuid() != 0:  # root reads it all the same
                cases.append((unreadable, "cannot open: Permission denied"))
            for path, reason in cases:
                with self.subTest(path=path):
                    self.assertEqual(kval("check", path, CLEAN)[:2], (2, f"{path}: error: {reason}\n"
                                     "kval check: 2 files: 1 clean, 0 with repairs only, 1 with errors (1 error, 0 warnings)\n"))
                    self.assertEqual(kval("get", "-k", "LINES", path, CLEAN),
                                     (2, f"{path}\t\n{CLEAN}\t1024\n", f"kval: {path}: error: {reason}\n"))
                    status, out, _ = kval("json", path, CLEAN)
                    self.assertEqual((status, json.loads(out.splitlines()[0])),
                                     (2, {"path": path, "outcome": "unreadable", "repairs": [], "error": reason}))

    def test_get_gives_reals_that_read_back_as_the_same_doubles(self):
        generator = random.Random(20)
        reals = [0.1, 0.30000000000000004, 1 / 3, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
                 -2.5e-07, 123456789012345678.0, -0.0]
        reals += [generator.uniform(-1, 1) * 10 ** generator.randint(-300, 300) for _ in range(200)]
        label = "".join(f"V{at} = {real!r}\n" for at, real in enumerate(reals)) + "END\n"
        keys = [a for at in range(len(reals)) for a in ("-k", f"V{at}")]
        status, out, _ = kval("get", "-", *keys, stdin=label.encode())
        self.assertEqual(status, 0)
        self.assertEqual([float(field).hex() for field in out.rstrip("\n").split("\t")], [r.hex() for r in reals])

    def test_inputs_that_are_no_labels_never_crash_it(self):
        blobs = [bytes(range(256)) * 8, b"\x00" * 1000, b"OBJECT = " * 5000, b"(" * 100000, b"\xff\xfe" * 3000,
                 b"\x10\x00LBLSIZE=1\x00" * 50, b"LBLSIZE=100 EOL=1 NS=-5 NL=9999999999 FORMAT='BYTE'\n"]
        for blob in blobs:
            for command in (["check"], ["json"], ["get", "-k", "A"]):
                with self.subTest(blob=blob[:20], command=command):
                    status, _, _ = kval(*command, "-", stdin=blob)
                    self.assertIn(status, (0, 1, 2))


def corpus_labels(with_kind=False):
    """The labels of the corpus manifest, except those broken on purpose: (source, path),
    and the kind of file with_kind."""
    labels = []
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as manifest:
        next(manifest)
        for row in manifest:
            source, path, _, _, kind, role = row.rstrip("\n").split("\t")
            if role == "label" and "/broken/" not in "/" + path:
                labels.append((source, path, kind) if with_kind else (source, path))
    return labels


def latin1_bytes(error):
    """Bytes that are no UTF-8 read as the Latin-1 characters they are, as the JSON mapping reads them."""
    return error.object[error.start:error.end].decode("latin-1"), error.end


codecs.register_error("kval-latin-1", latin1_bytes)
NAME_ESCAPES = {"\\": b"\\", "t": b"\t", "n": b"\n", "r": b"\r"}


def listed_name(text):
    raw, at = bytearray(), 0
    while at < len(text):
        if text[at] == "\\":
            raw += NAME_ESCAPES[text[at + 1]]
            at += 2
        else:
            raw += text[at].encode("utf-8", "surrogateescape")
            at += 1
    return raw.decode("utf-8", "kval-latin-1")


def library_listing(paths):
    """{path: (members, lines)} from the label_listing program: members nested as
    {name: [member, ...]}, a member being a dict (an aggregate) or None; lines the value
    the library's search finds at /IMAGE/LINES."""
    done = subprocess.run([LISTING, *paths], capture_output=True, timeout=600, check=True)
    listing, stack = {}, []
    for line in done.stdout.decode("utf-8", "surrogateescape").splitlines():
        tag, _, rest = line.partition("\t")
        if tag == "F":
            root = {}
            listing[rest] = [root, None]
            current, stack = rest, [root]
        elif tag == "S":
            depth, kind, name = rest.split("\t", 2)
            del stack[int(depth) + 1:]
            member = {} if kind == "A" else None
            stack[-1].setdefault(listed_name(name), []).append(member)
            if member is not None:
                stack.append(member)
        elif tag == "L":
            listing[current][1] = rest
    return listing


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), f"corpus not found at {CORPUS!r}")
class Corpus(unittest.TestCase):
    maxDiff = 2000

    @classmethod
    def setUpClass(cls):
        cls.paths = [os.path.join(CORPUS, source, path) for source, path in corpus_labels()]
        cls.library = library_listing(cls.paths)

    def test_json_parses_and_holds_every_statement(self):
        status, out, _ = kval("json", "--no-limit", *self.paths)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(self.paths))
        for path, line in zip(self.paths, lines):
            record = json.loads(line)
            self.assertEqual(record["path"], path)
            with self.subTest(label=path):
                self.assert_holds(record.get("label", {}), self.library[path][0], path)

    def assert_holds(self, label, members, where):
        """Every statement of the library's tree is in the JSON: each name as often as it occurs,
        and nothing else."""
        self.assertEqual(sorted(label), sorted(members), where)
        for name, occurrences in members.items():
            values = label[name] if len(occurrences) > 1 else [label[name]]
            self.assertEqual(len(values), len(occurrences), f"{where}: {name}")
            for member, found in zip(occurrences, values):
                if member is not None:
                    self.assertIsInstance(found, dict, f"{where}: {name}")
                    self.assert_holds(found, member, f"{where}/{name}")

    def test_get_gives_what_the_search_gives(self):
        status, out, _ = kval("get", "--no-limit", "-k", "/IMAGE/LINES", *self.paths)
        rows = [line.split("\t") for line in out.splitlines()]
        self.assertEqual([row[0] for row in rows], self.paths)
        for path, (_, lines) in zip(self.paths, rows):
            with self.subTest(label=path):
                self.assertEqual(lines, self.library[path][1] or "")
        self.assertGreater(sum(1 for _, lines in rows if lines), 10)


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), f"corpus not found at {CORPUS!r}")
class CorpusCheck(unittest.TestCase):
    def test_check_passes_every_label_not_broken_on_purpose(self):
        """...and tells the one file of sized records holding plain text that it holds no label."""
        files = [(os.path.join(CORPUS, source, path), kind) for source, path, kind in corpus_labels(with_kind=True)]
        paths = [path for path, _ in files]
        status, out, _ = kval("check", "--no-limit", *paths)
        errors = [line for line in out.splitlines() if ": error: " in line]
        no_labels = [f"{path}: error: no label here" for path, kind in files if kind == "sized-records-text"]
        self.assertEqual(errors, no_labels)
        self.assertTrue(no_labels)
        self.assertEqual(status, 2)
        self.assertRegex(out.splitlines()[-1], rf"^kval check: {len(paths)} files: ")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
