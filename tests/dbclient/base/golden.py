#!/usr/bin/env python3
"""Golden data for the tests of the database client's base, from Python's own modules.

ldst_golden.txt: "<kind> <value> <big-endian bytes in hex>" per line, kinds i (int32),
h (int16), f (float), d (double), from struct.pack.
codec_golden.txt: "<direction> <input hex> <output hex or ->" per line, direction l2u
(latin-1 to utf-8) or u2l (utf-8 to latin-1, "-" when the codec refuses), from codecs;
every byte alone, then random texts (seeded, so the file is the same on every build).
"""
import os
import random
import struct
import sys

out = sys.argv[1]
rng = random.Random(20261217)

with open(os.path.join(out, "ldst_golden.txt"), "w") as f:
    ints = [0, 1, -1, -2, 258, 2**31 - 1, -2**31, 0x12345678] + [rng.randint(-2**31, 2**31 - 1) for _ in range(40)]
    for v in ints:
        f.write(f"i {v} {struct.pack('>i', v).hex()}\n")
    for v in [0, 1, -1, 258, 32767, -32768] + [rng.randint(-32768, 32767) for _ in range(20)]:
        f.write(f"h {v} {struct.pack('>h', v).hex()}\n")
    floats = [0.0, -0.0, 1.0, -1.5, 3.1415927, 1e-38, 3.4e38, 65504.0] + [rng.uniform(-1e6, 1e6) for _ in range(20)]
    for v in floats:
        f.write(f"f {v!r} {struct.pack('>f', v).hex()}\n")
    doubles = [0.0, -0.0, 1.0, -2.5, 1e308, 5e-324, 2.0**-1074, 123456789.125] + [rng.uniform(-1e300, 1e300) for _ in range(20)]
    for v in doubles:
        f.write(f"d {v!r} {struct.pack('>d', v).hex()}\n")

with open(os.path.join(out, "codec_golden.txt"), "w") as f:
    def line(direction, data, codec_from, codec_to):
        try:
            result = data.decode(codec_from).encode(codec_to).hex()
        except UnicodeError:
            result = "-"
        f.write(f"{direction} {data.hex()} {result}\n")

    for b in range(1, 256):
        line("l2u", bytes([b]), "latin-1", "utf-8")
        line("u2l", chr(b).encode("utf-8"), "utf-8", "latin-1")
    for _ in range(200):
        n = rng.randint(1, 40)
        text = bytes(rng.randint(1, 255) for _ in range(n))
        line("l2u", text, "latin-1", "utf-8")
        line("u2l", text.decode("latin-1").encode("utf-8"), "utf-8", "latin-1")
    for _ in range(50):
        n = rng.randint(1, 10)
        text = "".join(chr(rng.choice([rng.randint(1, 0xff), rng.randint(0x100, 0x7ff), rng.randint(0x800, 0xd7ff)])) for _ in range(n))
        line("u2l", text.encode("utf-8"), "utf-8", "latin-1")
