#!/usr/bin/env python3
"""Writes the database client's message files (.tem) from their text sources.

    mktem.py OUTDIR SOURCE.msg...

Each SOURCE.msg (lines "NUMBER<TAB>TEXT", "#" comments, "\\n" for a newline) becomes
OUTDIR/SOURCE.tem. os.tem also gets the machine's own texts of the operating-system
errors 1-79 (os.strerror), as the negative numbers the client reports.

The file form, all integers big-endian: magic (uint16) 0xFE68 for the narrow index
(numbers int16) or 0xFE69 for the wide one (numbers int32), the record count (int16),
the index sorted by number (number, text length int16, text offset int32), then the
texts without terminators. A text holds at most one "%s" and no other "%" (message
32766: one "%d").
"""
import os
import re
import struct
import sys

NARROW, WIDE = 0xFE68, 0xFE69


def read_source(path):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            number, _, text = line.partition("\t")
            number = int(number)
            text = text.replace("\\n", "\n")
            check(path, lineno, number, text)
            if number in texts:
                sys.exit(f"{path}:{lineno}: message {number} given twice")
            texts[number] = text
    return texts


def check(path, lineno, number, text):
    allowed = "%d" if number == 32766 else "%s"
    marks = re.findall(r"%.?", text)
    if len(marks) > 1 or any(m != allowed for m in marks):
        sys.exit(f"{path}:{lineno}: message {number} may hold one {allowed} and no other %")


def os_texts():
    texts = {}
    for e in range(1, 80):
        t = os.strerror(e).replace("%", "percent")
        if not t.startswith("Unknown error"):
            texts[-e] = t
    return texts


def encode(texts):
    numbers = sorted(texts)
    wide = any(n < -32768 or n > 32767 for n in numbers)
    recsize = 10 if wide else 8
    header = struct.pack(">Hh", WIDE if wide else NARROW, len(numbers))
    offset = 4 + recsize * len(numbers)
    index, body = [], []
    for n in numbers:
        data = texts[n].encode("latin-1")
        fmt = ">ihi" if wide else ">hhi"
        index.append(struct.pack(fmt, n, len(data), offset))
        body.append(data)
        offset += len(data)
    return header + b"".join(index) + b"".join(body)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    for source in argv[2:]:
        name = os.path.splitext(os.path.basename(source))[0]
        texts = read_source(source)
        if name == "os":
            for n, t in os_texts().items():
                texts.setdefault(n, t)
        data = encode(texts)
        target = os.path.join(outdir, name + ".tem")
        tmp = target + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, target)


if __name__ == "__main__":
    main(sys.argv)
