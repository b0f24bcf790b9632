#!/usr/bin/env python3
"""Writes the SQLCODE-to-SQLSTATE table files from their text source.

    mkpam.py OUTDIR SOURCE.txt

SOURCE.txt holds lines "SQLCODE<TAB>SQLSTATE<TAB>MESSAGE-NUMBER" and "#" comments.
OUTDIR gets "cvremmsg.pam" (the client's table) and "vremmsg.pam" (the server's), both
with the same rows.

The file form, all integers big-endian: the six characters "vrem00", the entry count
(int32), then per entry the SQLCODE (int32), the message number (int32) and the five
SQLSTATE characters, 13 bytes each, descending by SQLCODE.
"""
import os
import re
import struct
import sys

STATE = re.compile(r"^[0-9A-Z]{5}$")


def read_source(path):
    rows = {}
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not STATE.match(fields[1]):
                sys.exit(f"{path}:{lineno}: want SQLCODE, SQLSTATE (5 characters), message number")
            code, msgno = int(fields[0]), int(fields[2])
            if code in rows:
                sys.exit(f"{path}:{lineno}: SQLCODE {code} given twice")
            if not -2**31 <= code < 2**31 or not 0 <= msgno < 2**31:
                sys.exit(f"{path}:{lineno}: number out of range")
            rows[code] = (fields[1], msgno)
    if len(rows) > 32767:
        sys.exit(f"{path}: more rows than the reader searches (32767)")
    return rows


def encode(rows):
    out = [b"vrem00", struct.pack(">i", len(rows))]
    for code in sorted(rows, reverse=True):
        state, msgno = rows[code]
        out.append(struct.pack(">ii", code, msgno) + state.encode("ascii"))
    return b"".join(out)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    outdir, source = argv[1], argv[2]
    data = encode(read_source(source))
    os.makedirs(outdir, exist_ok=True)
    for name in ("cvremmsg.pam", "vremmsg.pam"):
        tmp = os.path.join(outdir, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(outdir, name))


if __name__ == "__main__":
    main(sys.argv)
