#!/usr/bin/env python3
"""Describes the code-set conversion objects of the client from Python's codecs.

    mkcvo.py SOURCE TARGET > description

SOURCE and TARGET are "8859-1" or "utf8". The description, read by cvocomp, holds the
converter's properties and one line per source character: its bytes and the value
(header byte, then the target bytes), both in hexadecimal. Header bits: the low three
give the target byte count, 0x08 marks the NUL that ends a text, 0x10 marks every
convertible character (a header below 8 means "cannot be converted").
"""
import sys

CODECS = {"8859-1": "latin-1", "utf8": "utf-8"}


def table(source, target):
    rows = []
    for cp in range(256):
        ch = chr(cp)
        key = ch.encode(CODECS[source])
        value = ch.encode(CODECS[target])
        header = 0x10 | len(value) | (0x08 if cp == 0 else 0)
        rows.append((key, bytes([header]) + value))
    return rows


def main(argv):
    if len(argv) != 3 or argv[1] not in CODECS or argv[2] not in CODECS:
        sys.exit(__doc__)
    source, target = argv[1], argv[2]
    rows = table(source, target)
    tgt_max = max(len(v) - 1 for _, v in rows)
    src_max = 4 if source == "utf8" else 1
    tgt_min = 1
    print(f"# {source} to {target}, from Python {sys.version.split()[0]} codecs "
          f"{CODECS[source]} and {CODECS[target]}")
    print("0 0")                       # shift flags
    print("0000")                      # four empty byte sequences
    print(f"{tgt_min} {tgt_max} 0 0 1 {src_max}")
    print("1")                         # byte-table flag: no byte table
    print(f"{float(tgt_max):.1f}")     # expansion factor
    print(len(rows))
    for key, value in rows:
        print(key.hex(), value.hex())


if __name__ == "__main__":
    main(sys.argv)
