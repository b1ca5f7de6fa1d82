#!/usr/bin/env python3
"""Makes the sample files of this folder; with --check, verifies they are up to date.

vicar_eol.vic      a VICAR image: front label, 8 lines of 16 bytes, end-of-file label
pds3_image.lbl     a PDS3-style label with objects, groups, units, sets and sequences
sized_records.lbl  a PDS3-style label stored as sized (variable-length) records
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

RECORD_BYTES = 16
LINES = 8


def vicar_label(items, size):
    """VICAR keyword = value items, two blanks apart, padded with NULs to size bytes."""
    text = "  ".join("%s=%s" % item for item in items) + "  "
    assert len(text) <= size, "label does not fit"
    return text.encode("ascii") + b"\0" * (size - len(text))


def vicar_eol():
    front_size = 30 * RECORD_BYTES
    front = vicar_label([
        ("LBLSIZE", front_size), ("FORMAT", "'BYTE'"), ("TYPE", "'IMAGE'"),
        ("BUFSIZ", 20480), ("DIM", 3), ("EOL", 1), ("RECSIZE", RECORD_BYTES),
        ("ORG", "'BSQ'"), ("NL", LINES), ("NS", RECORD_BYTES), ("NB", 1),
        ("N1", RECORD_BYTES), ("N2", LINES), ("N3", 1), ("N4", 0),
        ("NBB", 0), ("NLB", 0), ("HOST", "'X86-LINUX'"), ("INTFMT", "'LOW'"),
        ("REALFMT", "'RIEEE'"), ("BHOST", "'X86-LINUX'"), ("BINTFMT", "'LOW'"),
        ("BREALFMT", "'RIEEE'"), ("COMPRESS", "'NONE'"),
        ("EOCI1", 0), ("EOCI2", 0), ("TASK", "'GEN'"), ("USER", "'kval'"),
        ("DAT_TIM", "'Tue Dec 22 00:00:00 2026'"),
    ], front_size)
    # A ramp that starts with a non-blank byte, so nothing of it passes for label text.
    image = bytes((line * RECORD_BYTES + sample) % 200 + 33
                  for line in range(LINES) for sample in range(RECORD_BYTES))
    trailer_size = 8 * RECORD_BYTES
    trailer = vicar_label([
        ("LBLSIZE", trailer_size), ("TASK", "'STATS'"), ("USER", "'kval'"),
        ("DAT_TIM", "'Tue Dec 22 00:00:01 2026'"), ("MINIMUM", 33),
        ("MAXIMUM", 160), ("MEAN", 96.5),
    ], trailer_size)
    return front + image + trailer


PDS3_LINES = [
    "PDS_VERSION_ID       = PDS3",
    "/* File structure */",
    "RECORD_TYPE          = FIXED_LENGTH",
    "RECORD_BYTES         = 512",
    "FILE_RECORDS         = 514",
    "LABEL_RECORDS        = 2",
    "^IMAGE               = 3",
    "DATA_SET_ID          = \"KV-X-CAM-2-EDR-V1.0\"",
    "PRODUCT_ID           = \"KV0001\"",
    "START_TIME           = 2026-12-22T00:00:00.000Z",
    "TARGET_NAME          = MARS",
    "FILTER_NAME          = {RED, GREEN, BLUE}",
    "GROUP                = INSTRUMENT_STATE",
    "  EXPOSURE_DURATION  = 12.5 <ms>",
    "  GAIN_MODE_ID       = \"HIGH\"",
    "  DETECTOR_TEMPERATURE = (-40.5, -39.75) <degC>",
    "END_GROUP            = INSTRUMENT_STATE",
    "OBJECT               = IMAGE",
    "  LINES              = 512",
    "  LINE_SAMPLES       = 512",
    "  SAMPLE_TYPE        = MSB_UNSIGNED_INTEGER",
    "  SAMPLE_BITS        = 8",
    "  SAMPLE_BIT_MASK    = 2#11111111#",
    "  OFFSET             = 0.0",
    "  SCALING_FACTOR     = 1.0",
    "  OBJECT             = HISTOGRAM",
    "    ITEMS            = 256",
    "    ITEM_TYPE        = MSB_UNSIGNED_INTEGER",
    "  END_OBJECT         = HISTOGRAM",
    "END_OBJECT           = IMAGE",
    "END",
]


def pds3_image():
    return ("\r\n".join(PDS3_LINES) + "\r\n").encode("ascii")


def sized_records():
    out = bytearray()
    for line in PDS3_LINES[:8] + ["END"]:
        record = line.encode("ascii")
        out += len(record).to_bytes(2, "little") + record
        if len(record) % 2:
            out += b"\0"
    return bytes(out)


FILES = {
    "vicar_eol.vic": vicar_eol,
    "pds3_image.lbl": pds3_image,
    "sized_records.lbl": sized_records,
}


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for name, make in FILES.items():
        path = os.path.join(HERE, name)
        content = make()
        if check:
            try:
                with open(path, "rb") as existing:
                    if existing.read() != content:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "wb") as out:
                out.write(content)
    if stale:
        print("out of date: " + ", ".join(stale) + " (run examples/make_examples.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
