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
Usage: test_kval.py [Fixtures|Habits|GetAndFind|Dialects|Corpus|CorpusCheck|CorpusTables]
"""
import codecs
import csv
import io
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
                self.assertEqual((status, out), (64, ""))
                self.assertRegex(err, r"^kval: [^\n]+ \(see kval --help\)\n$")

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


def kval_to_full_device(*arguments):
    with open("/dev/full", "wb") as full:
        done = subprocess.run([KVAL, *arguments], stdout=full, stderr=subprocess.PIPE, timeout=600)
    return done.returncode, done.stderr.decode("utf-8")


def write_tree(root, files):
    """Writes {relative path: bytes} below root; returns root."""
    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    return root


USAGE_TAIL = " (see kval --help)\n"


class Habits(unittest.TestCase):
    """The shell habits: walks, lists, file names, quiet checks, usage errors, write errors."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = write_tree(self.folder.name, {
            "archive/b.lbl": b"A = 2\nEND\n", "archive/a.LBL": b"A = 1\nEND\n", "archive/notes.txt": b"A = 9\nEND\n",
            "archive/sub/deep/c.lbl": b"A = 3\nEND\n", "archive/sub/bad.lbl": b"A = = 1\nEND\n",
            "one.lbl": b"A = 0\nEND\n"})
        self.archive = os.path.join(self.root, "archive")

    def tearDown(self):
        self.folder.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_directories_are_walked_in_name_order_with_r(self):
        a, b, notes, c, bad = (self.path("archive/" + name) for name in
                               ("a.LBL", "b.lbl", "notes.txt", "sub/deep/c.lbl", "sub/bad.lbl"))
        cases = [
            (["-r"], 2, [a + "\t1", b + "\t2", notes + "\t9", bad + "\t", c + "\t3"]),
            (["-r", "--include", "*.lbl"], 2, [b + "\t2", bad + "\t", c + "\t3"]),
            (["-r", "--include", "*.lbl", "--include", "*.LBL"], 2, [a + "\t1", b + "\t2", bad + "\t", c + "\t3"]),
            (["-r", "--include", "[ac].*"], 0, [a + "\t1", c + "\t3"]),
        ]
        for options, status, rows in cases:
            with self.subTest(options=options):
                got = kval("get", "-k", "A", *options, self.archive)
                self.assertEqual(got[:2], (status, "".join(row + "\n" for row in rows)))
        # A file named beside the directory is taken whatever the patterns; a trailing / is not doubled.
        one = self.path("one.lbl")
        self.assertEqual(kval("get", "-k", "A", "-r", "--include", "c*", one, self.archive + "/"),
                         (0, f"{one}\t0\n{c}\t3\n", ""))
        status, out, err = kval("get", "-k", "A", "--include", "*.lbl", self.archive)
        self.assertEqual((status, out, err), (64, "", "kval: --include chooses among the files of a walk: it needs -r"
                                              + USAGE_TAIL))

    @unittest.skipIf(os.geteuid() == 0, "root reads every directory")
    def test_a_directory_that_cannot_be_read_is_an_input_that_fails(self):
        locked = self.path("archive/sub")
        os.chmod(locked, 0)
        try:
            status, out, err = kval("get", "-r", "-k", "A", self.archive)
        finally:
            os.chmod(locked, 0o755)
        self.assertEqual(status, 2)
        self.assertIn(f"{locked}\t\n", out)
        self.assertIn(f"kval: {locked}: error: cannot open: Permission denied\n", err)

    def test_lists_of_names_separated_by_lines_or_nul_bytes(self):
        odd = self.path("odd name\r.lbl")
        with open(odd, "wb") as out:
            out.write(b"A = 5\nEND\n")
        one, b = self.path("one.lbl"), self.path("archive/b.lbl")
        shown = odd.replace("\r", " ")  # a table's field holds no line break
        cases = [
            ([], f"{one}\n\n{b}\r\n".encode(), f"{one}\t0\n{b}\t2\n"),
            (["-0"], f"{one}\0{odd}\0{b}".encode(), f"{one}\t0\n{shown}\t5\n{b}\t2\n"),
            (["--null"], f"{odd}\0".encode(), f"{shown}\t5\n"),
            (["-r", "-0"], f"{self.archive}/sub\0".encode(), f"{self.archive}/sub/bad.lbl\t\n{self.archive}/sub/deep/c.lbl\t3\n"),
        ]
        for options, listing, out in cases:
            with self.subTest(options=options, listing=listing):
                status, got, _ = kval("get", "-k", "A", *options, "--files-from", "-", stdin=listing)
                self.assertEqual(got, out)

    def test_lists_that_are_no_lists_of_names_fail_at_once(self):
        limit = os.pathconf("/", "PC_PATH_MAX")
        cases = [
            ([], "/dev/zero", "/dev/zero: a NUL byte in line 1 (a list of NUL-separated names needs -0)"),
            (["-0"], "/dev/zero", "/dev/zero: name 1 is empty"),
            ([], "-", f"the list on standard input: line 2 is longer than the path limit ({limit - 1} bytes)"),
            (["-0"], "-", f"the list on standard input: name 2 is longer than the path limit ({limit - 1} bytes)"),
        ]
        overlong = b"x\n" + b"y" * limit
        for options, listing, message in cases:
            with self.subTest(options=options, listing=listing):
                stdin = overlong.replace(b"\n", b"\0") if options else overlong
                self.assertEqual(kval("get", "-k", "A", *options, "--files-from", listing, stdin=stdin),
                                 (2, "", f"kval: {message}: not a list of file names\n"))
        # A name just below the limit is a name: the file is missing, the list is sound.
        fits = b"z" * (limit - 1)
        status, out, err = kval("get", "-k", "A", "--files-from", "-", stdin=fits)
        self.assertEqual((status, out), (2, fits.decode() + "\t\n"))
        self.assertIn("cannot open: File name too long", err)

    def test_with_filename_names_a_lone_file(self):
        one = self.path("one.lbl")
        self.assertEqual(kval("get", "-H", "-k", "A", "--header", one), (0, f"FILE\tA\n{one}\t0\n", ""))
        self.assertEqual(kval("get", "-k", "A", one), (0, "0\n", ""))
        status, out, _ = kval("json", "--with-filename", one)
        self.assertEqual((status, out.count("\n"), json.loads(out)),
                         (0, 1, {"path": one, "outcome": "clean", "repairs": [], "label": {"A": 0}}))

    def test_quiet_check_says_nothing_and_keeps_its_status(self):
        cases = [(CLEAN, 0), (b"A = 1\nB = 2 <m\nEND\n", 1), (STOPPED, 2), (MISSING, 2)]
        for given, status in cases:
            with self.subTest(given=given):
                if isinstance(given, bytes):
                    self.assertEqual(kval("check", "-q", "-", stdin=given), (status, "", ""))
                else:
                    self.assertEqual(kval("check", "--quiet", given), (status, "", ""))
        self.assertEqual(kval("get", "-q", "-k", "A", CLEAN), (64, "", "kval: -q belongs to kval check" + USAGE_TAIL))

    def test_usage_errors_are_one_line_with_status_64(self):
        cases = [
            (["check", "-", "-"], "standard input (-) can be read only once"),
            (["get", "-k", "A", "--files-from", "-", "-"], "standard input (-) can be read only once"),
            (["check", "--bogus", CLEAN], "unknown option --bogus"),
            (["get", "-k", "A[0]", CLEAN], "-k: 'A[0]': the index in [N] is a whole number from 1 (the first match)"),
            (["get", "-k", "A[x]", CLEAN], "-k: 'A[x]': the index in [N] is a whole number from 1 (the first match)"),
            (["get", "-k", "[2]", CLEAN], "-k: '[2]' is no parameter name or path"),
            (["get", "-k", "A", "--format", "xml", CLEAN], "--format needs tsv, csv or jsonl, not 'xml'"),
            (["find", CLEAN], "kval find needs at least one --where CONDITION"),
            (["find", "--where", "A!1", CLEAN], "--where: 'A!1': '!' goes only in '!='"),
            (["find", "--where", "=1", CLEAN], "--where: '' is no parameter name or path"),
            (["check", "--dialect", "fits", CLEAN], "--dialect needs pds3, odl, isis or pvl, not 'fits'"),
            (["get", "--dialect", "pds3", "-k", "A", CLEAN], "--dialect belongs to kval check"),
            (["json", "--all", CLEAN], "--all belongs to kval get and kval edit"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(kval(*arguments), (64, "", "kval: " + message + USAGE_TAIL))

    def test_output_that_cannot_be_written_is_said(self):
        cases = [["--help"], ["--version"], ["check", "--help"], ["check", CLEAN], ["get", "-k", "LINES", CLEAN],
                 ["json", CLEAN], ["find", "--where", "LINES", CLEAN], ["convert", CLEAN]]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(kval_to_full_device(*arguments),
                                 (2, "kval: cannot write standard output: No space left on device\n"))


# Three labels for get and find: an image of MARS with four tables, one of the MOON, a bare one.
LABELS = {
    "mars.lbl": b"TARGET_NAME = MARS\nOBJECT = IMAGE\n  LINES = 1024\n  SCALE = 0.5 <m>\nEND_OBJECT = IMAGE\n"
                b"OBJECT = TABLE\n  NAME = T1\nEND_OBJECT = TABLE\nOBJECT = TABLE\n  NAME = \"T 2\"\nEND_OBJECT = TABLE\n"
                b"OBJECT = TABLE\n  NAME = T3\nEND_OBJECT = TABLE\nOBJECT = TABLE\n  NAME = T4\nEND_OBJECT = TABLE\n"
                b"FILTERS = (RED, GREEN)\nSTART_TIME = 2006-01-02T03:04:05\nEND\n",
    "moon.lbl": b"TARGET_NAME = 'Moon'\nOBJECT = IMAGE\n  LINES = 800\n  SCALE = 2.5E1 <m>\nEND_OBJECT = IMAGE\n"
                b"FILTERS = BLUE\nSTART_TIME = 2010-05-06T00:00:00\nVERSION = \"1000\"\nEND\n",
    "bare.lbl": b"NOTE = \"no image\"\nEND\n",
}


class GetAndFind(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        write_tree(self.folder.name, LABELS)
        self.mars, self.moon, self.bare = (os.path.join(self.folder.name, name)
                                           for name in ("mars.lbl", "moon.lbl", "bare.lbl"))

    def tearDown(self):
        self.folder.cleanup()

    def test_the_nth_match_and_every_match(self):
        cases = [
            (["-k", "TABLE/NAME"], "T1\n"),
            (["-k", "TABLE/NAME[1]", "-k", "TABLE/NAME[2]", "-k", "NAME[4]", "-k", "NAME[5]"], "T1\tT 2\tT4\t\n"),
            (["--all", "-k", "TABLE/NAME"], '["T1","T 2","T3","T4"]\n'),
            (["--all", "-k", "NAME[3]", "-k", "LINES", "-k", "NOWHERE"], '["T3"]\t[1024]\t[]\n'),
            (["--all", "--units", "-k", "SCALE", "-k", "IMAGE"], '[{"value":0.5,"units":"m"}]\t[{"LINES":1024,'
                                                                  '"SCALE":{"value":0.5,"units":"m"}}]\n'),
        ]
        for options, out in cases:
            with self.subTest(options=options):
                status, got, err = kval("get", *options, self.mars)
                self.assertEqual((status, got), (0, out))

    def test_absent_keys_are_named_and_fail_only_when_required(self):
        keys = ["-k", "LINES", "-k", "TABLE/NAME[2]", "-k", "NOTE"]
        expected_err = (f"kval: {self.mars}: absent: NOTE\nkval: {self.moon}: absent: TABLE/NAME[2], NOTE\n"
                        f"kval: {self.bare}: absent: LINES, TABLE/NAME[2]\n")
        out = f"{self.mars}\t1024\tT 2\t\n{self.moon}\t800\t\t\n{self.bare}\t\t\tno image\n"
        self.assertEqual(kval("get", *keys, self.mars, self.moon, self.bare), (0, out, expected_err))
        self.assertEqual(kval("get", "--require", *keys, self.mars, self.moon, self.bare), (1, out, expected_err))
        self.assertEqual(kval("get", "--require", "-k", "LINES", self.mars, self.moon), (0, f"{self.mars}\t1024\n"
                                                                                          f"{self.moon}\t800\n", ""))
        status, _, err = kval("get", "--require", "-k", "LINES", self.mars, STOPPED)
        self.assertEqual(status, 2)
        self.assertNotIn("absent", err)  # a label read in part may hold the key further on

    def test_index_tables_in_each_format(self):
        keys = ["-k", "TARGET_NAME", "-k", "/IMAGE/LINES", "-k", "SCALE", "-k", "FILTERS", "-k", "TABLE/NAME[2]"]
        files = [self.mars, self.moon, self.bare]
        cases = [
            ("tsv", f"FILE\tTARGET_NAME\t/IMAGE/LINES\tSCALE\tFILTERS\tTABLE/NAME[2]\n"
                    f"{self.mars}\tMARS\t1024\t0.5\t[\"RED\",\"GREEN\"]\tT 2\n{self.moon}\tMoon\t800\t25.0\tBLUE\t\n"
                    f"{self.bare}\t\t\t\t\t\n"),
            ("csv", f"FILE,TARGET_NAME,/IMAGE/LINES,SCALE,FILTERS,TABLE/NAME[2]\n"
                    f"{self.mars},MARS,1024,0.5,\"[\"\"RED\"\",\"\"GREEN\"\"]\",T 2\n{self.moon},Moon,800,25.0,BLUE,\n"
                    f"{self.bare},,,,,\n"),
            ("jsonl", "".join(json.dumps({"path": path, "values": values}) + "\n" for path, values in [
                (self.mars, {"TARGET_NAME": "MARS", "/IMAGE/LINES": 1024, "SCALE": 0.5, "FILTERS": ["RED", "GREEN"],
                             "TABLE/NAME[2]": "T 2"}),
                (self.moon, {"TARGET_NAME": "Moon", "/IMAGE/LINES": 800, "SCALE": 25.0, "FILTERS": "BLUE",
                             "TABLE/NAME[2]": None}),
                (self.bare, {"TARGET_NAME": None, "/IMAGE/LINES": None, "SCALE": None, "FILTERS": None,
                             "TABLE/NAME[2]": None})])),
        ]
        for form, out in cases:
            with self.subTest(form=form):
                status, got, _ = kval("get", "--format", form, "--header", *keys, *files)
                self.assertEqual(status, 0)
                if form == "jsonl":
                    self.assertEqual([json.loads(line) for line in got.splitlines()],
                                     [json.loads(line) for line in out.splitlines()])
                else:
                    self.assertEqual(got, out)
        # JSON Lines name the file even when there is one; --units gives values with their units.
        self.assertEqual(kval("get", "--format", "jsonl", "--units", "-k", "SCALE", self.moon),
                         (0, f'{{"path": {json.dumps(self.moon)}, "values": {{"SCALE": {{"value":25.0,"units":"m"}}}}}}\n', ""))

    def test_find_lists_the_files_that_meet_every_condition(self):
        files = [self.mars, self.moon, self.bare]
        mars, moon, bare = files
        cases = [
            (["LINES>1000"], [mars]), (["LINES>=800"], [mars, moon]), (["LINES<1024"], [moon]),
            (["LINES<=1024", "TARGET_NAME=moon"], [moon]), (["LINES!=800"], [mars]), (["LINES=1024.0"], [mars]),
            (["SCALE>1"], [moon]), (["SCALE<1e0"], [mars]),
            (["TARGET_NAME=MARS"], [mars]), (["TARGET_NAME=mars"], [mars]), (["target_name!=Mars"], [moon]),
            (["FILTERS=green"], [mars]), (["FILTERS=BLUE"], [moon]), (["FILTERS"], [mars, moon]),
            (["NOTE"], [bare]), (["TABLE/NAME=T 2"], [mars]), (["TABLE/NAME[2]=T3"], []), (["TABLE/NAME[3]=T3"], [mars]),
            (["START_TIME>2008"], [moon]), (["START_TIME<2006-01-02T04"], [mars]),
            # a quoted number is text: "1000" sorts after "900" as text, before it as a number
            (["VERSION>900"], []), (["VERSION=1000"], [moon]), (["LINES>abc"], []), (["TARGET_NAME>M"], [mars, moon]),
            (["IMAGE=1"], []), (["IMAGE"], [mars, moon]), (["NOWHERE"], []), (["NOTE="], []),
        ]
        for conditions, matched in cases:
            with self.subTest(conditions=conditions):
                arguments = [a for condition in conditions for a in ("--where", condition)]
                self.assertEqual(kval("find", *arguments, *files),
                                 (0 if matched else 1, "".join(path + "\n" for path in matched), ""))
        status, out, err = kval("find", "--where", "A=1", STOPPED, self.mars)
        self.assertEqual((status, out), (2, f"{STOPPED}\n"))
        self.assertEqual(err, f"kval: {STOPPED}:3:7: error: Illegal syntax.\n")


DIALECT_LABEL = (b"PDS_VERSION_ID = PDS3\r\nobject = image\r\n  Lines = 3\r\n"
                 b"  A_VERY_LONG_NAME_OF_MORE_THAN_THIRTY = 1\r\n  GROUP = G\r\n    BEGIN_GROUP = H\r\n"
                 b"    END_GROUP = H\r\n  END_GROUP = G\r\nEND_OBJECT = image\r\nX__Y = 1\n^Y_ = 2\n"
                 b"NOTE = \"" + b"n" * 90 + b"\"\r\nNS:NAME = 1\r\n")


SIZED_RECORDS = b"\x05\x00A = 1\x00\x03\x00END\x00"  # "A = 1" and "END", each padded to an even length


class Dialects(unittest.TestCase):
    def test_each_dialect_tells_its_breaks_at_their_places(self):
        sums = "kval check: 1 file: 0 clean, 0 with repairs only, 1 with errors ({} errors, 0 warnings)\n"
        cases = [
            ("pds3", DIALECT_LABEL, [
                "2:1: error: pds3: the keyword object is written OBJECT", "2:1: error: pds3: 'image' is not in upper case",
                "3:3: error: pds3: 'Lines' is not in upper case",
                "4:3: error: pds3: 'A_VERY_LONG_NAME_OF_MORE_THAN_THIRTY' is longer than 30 characters",
                "6:5: error: pds3: BEGIN_GROUP: aggregates begin with OBJECT or GROUP",
                "6:5: error: pds3: a group holds no group or object",
                "10:1: error: pds3: 'X__Y' is no name: letters, digits and single underscores, a letter first",
                "10:9: error: pds3: the line ends with a line feed alone, not CR LF (and 1 more)",
                "11:1: error: pds3: '^Y_' is no name: letters, digits and single underscores, a letter first",
                "12:81: error: pds3: the line is 99 columns wide, more than 80",
                "14:1: error: pds3: the label does not end with END"]),
            ("odl", DIALECT_LABEL, [
                "6:5: error: odl: BEGIN_GROUP: aggregates begin with OBJECT or GROUP",
                "6:5: error: odl: a group holds no group or object",
                "10:1: error: odl: 'X__Y' is no name: letters, digits and single underscores, a letter first",
                "11:1: error: odl: '^Y_' is no name: letters, digits and single underscores, a letter first",
                "14:1: error: odl: the label does not end with END"]),
            ("isis", DIALECT_LABEL, ["6:5: error: isis: BEGIN_GROUP: aggregates begin with Object or Group",
                                     "6:5: error: isis: a group holds no group or object"]),
            ("pds3", b"A = 1\r\nEND\r\n", ["1:1: error: pds3: a PDS3 label begins with PDS_VERSION_ID"]),
            ("pds3", b"PDS_VERSION_ID = PDS3\r\nA = 1\r\nEnd\r\n", ["3:1: error: pds3: the keyword End is written END"]),
            ("pvl", b"A = 1\nB = 2 <m\nEND\n", ["2:7: error: Missing end of units string."]),
            ("pds3", SIZED_RECORDS, ["1:1: error: pds3: a file of sized records, not lines ended by CR LF"]),
        ]
        for rules, label, lines in cases:
            with self.subTest(rules=rules, label=label[:30]):
                self.assertEqual(kval("check", "--dialect", rules, "-", stdin=label),
                                 (2, "".join(f"-:{line}\n" for line in lines) + sums.format(len(lines)).replace(
                                     "(1 errors", "(1 error"), ""))
        clean = b"PDS_VERSION_ID = PDS3\r\nOBJECT = IMAGE\r\n  LINES = 3\r\nEND_OBJECT = IMAGE\r\nEND\r\n"
        for rules in ("pds3", "odl", "isis", "pvl"):
            with self.subTest(rules=rules):
                self.assertEqual(kval("check", "--dialect", rules, "-q", "-", stdin=clean), (0, "", ""))
        # Sized records have no lines to hold to the rules of the others.
        self.assertEqual(kval("check", "--dialect", "odl", "-q", "-", stdin=SIZED_RECORDS), (0, "", ""))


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


TABLE_KEYS = ["/IMAGE/LINES", "TARGET_NAME", "RECORD_BYTES", "INSTRUMENT_ID", "IsisCube/Core/Dimensions/Samples",
              "START_TIME", "LBLSIZE", "EXPOSURE_DURATION", "FILTER_NAME", "IMAGE", "TABLE/NAME[2]"]


def tsv_rows(out):
    return [line.split("\t") for line in out.split("\n")[:-1]]


def matches_field(value, field):
    """Whether a JSON Lines value is what the tab-separated table shows for it."""
    if value is None:
        return field == ""
    if isinstance(value, str):
        return field == value.replace("\t", " ").replace("\n", " ").replace("\r", " ")
    if isinstance(value, float):
        return float(field) == value
    if isinstance(value, int):
        return field == str(value)
    return json.loads(field) == value


def folded(text):
    return text.upper() if isinstance(text, str) else text


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), f"corpus not found at {CORPUS!r}")
class CorpusTables(unittest.TestCase):
    """Index tables and find over the corpus, held against the tab-separated table of kval get."""

    @classmethod
    def setUpClass(cls):
        cls.paths = [os.path.join(CORPUS, source, path) for source, path in corpus_labels()]
        keys = [a for key in TABLE_KEYS for a in ("-k", key)]
        cls.tsv = kval("get", "--no-limit", "--header", *keys, *cls.paths)[1]

    def test_csv_and_json_lines_hold_what_the_tab_separated_table_holds(self):
        keys = [a for key in TABLE_KEYS for a in ("-k", key)]
        rows = tsv_rows(self.tsv)
        self.assertEqual(rows[0], ["FILE", *TABLE_KEYS])
        self.assertEqual(len(rows), len(self.paths) + 1)
        csv_out = kval("get", "--no-limit", "--header", "--format", "csv", *keys, *self.paths)[1]
        parsed = [[cell.replace("\t", " ").replace("\n", " ").replace("\r", " ") for cell in row]
                  for row in csv.reader(io.StringIO(csv_out, newline=""))]
        self.assertEqual(parsed, rows)
        records = [json.loads(line) for line in
                   kval("get", "--no-limit", "--format", "jsonl", *keys, *self.paths)[1].splitlines()]
        self.assertEqual([record["path"] for record in records], self.paths)
        filled = 0
        for record, row in zip(records, rows[1:]):
            for key, field in zip(TABLE_KEYS, row[1:]):
                with self.subTest(path=record["path"], key=key):
                    self.assertTrue(matches_field(record["values"][key], field), (record["values"][key], field))
                    filled += field != ""
        self.assertGreater(filled, 200)

    def test_find_lists_the_files_whose_values_from_get_meet_the_conditions(self):
        """Every match of the keys from get --all, held to the conditions by the documented rules."""
        status, out, _ = kval("get", "--no-limit", "--all", "--format", "jsonl", "-k", "LINES", "-k", "TARGET_NAME",
                              "-k", "START_TIME", *self.paths)
        values = {record["path"]: record["values"] for record in map(json.loads, out.splitlines())}

        def scalars(matches):  # the elements of sets and sequences, at any depth
            for match in matches:
                yield from scalars(match) if isinstance(match, list) else [match]

        def numbers(path, key):
            return [v for v in scalars(values[path][key]) if isinstance(v, (int, float)) and not isinstance(v, bool)]

        def texts(path, key):
            return [folded(v) for v in scalars(values[path][key]) if isinstance(v, str)]

        cases = [
            (["LINES>1000"], lambda p: any(v > 1000 for v in numbers(p, "LINES"))),
            (["LINES<=512"], lambda p: any(v <= 512 for v in numbers(p, "LINES"))),
            (["TARGET_NAME=mars"], lambda p: "MARS" in texts(p, "TARGET_NAME")),
            (["TARGET_NAME!=MARS"], lambda p: any(v != "MARS" for v in texts(p, "TARGET_NAME"))),
            (["TARGET_NAME", "LINES>1000"], lambda p: values[p]["TARGET_NAME"] != [] and
             any(v > 1000 for v in numbers(p, "LINES"))),
            (["START_TIME>=2010-01-01"], lambda p: any(v >= "2010-01-01" for v in texts(p, "START_TIME"))),
        ]
        for conditions, meets in cases:
            with self.subTest(conditions=conditions):
                arguments = [a for condition in conditions for a in ("--where", condition)]
                found = kval("find", "--no-limit", *arguments, *self.paths)[1].splitlines()
                expected = [path for path in self.paths if meets(path)]
                self.assertEqual(found, expected)
                self.assertGreater(len(expected), 2)
                self.assertLess(len(expected), len(self.paths))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
