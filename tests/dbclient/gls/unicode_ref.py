"""Reference answers for every character of a code set, from Python's unicodedata:
one line per character, "bytes-hex class-mask upper-wide lower-wide width" (wide values
in hexadecimal, the character's bytes read big-endian). The classes follow the rules
the locale library's data is defined by: upper/lower/alpha/space/print as Python's str
methods say, digit and xdigit the ASCII ones, cntrl category Cc, blank tab and Zs,
graph printable and not space, punct graph and neither alpha nor digit; width 2 for
printable characters of East Asian width W or F (UTF-8 only), 1 for other printable
ones, -1 for the rest."""

import sys
import unicodedata

codec = sys.argv[1]
wide_classes = codec == "utf-8"
out = []


def wide(s):
    try:
        return int.from_bytes(s.encode(codec), "big")
    except UnicodeEncodeError:
        return None


points = range(256) if codec == "latin-1" else (cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF)
for cp in points:
    c = chr(cp)
    cat = unicodedata.category(c)
    if cat == "Cn":
        continue
    b = c.encode(codec)
    m = 0
    m |= 0x1 if c.isupper() else 0
    m |= 0x2 if c.islower() else 0
    m |= 0x4 if c.isalpha() else 0
    m |= 0x8 if c.isdigit() and c.isascii() else 0
    m |= 0x10 if c.isspace() else 0
    m |= 0x20 if cat == "Cc" else 0
    printable = c.isprintable()
    graph = printable and not c.isspace()
    m |= 0x40 if graph and not c.isalpha() and not (c.isdigit() and c.isascii()) else 0
    m |= 0x80 if graph else 0
    m |= 0x100 if printable else 0
    m |= 0x200 if c in "0123456789abcdefABCDEF" else 0
    m |= 0x400 if c == "\t" or cat == "Zs" else 0
    full = wide_classes and printable and unicodedata.east_asian_width(c) in ("W", "F")
    m |= 0x800 if full else 0
    w = int.from_bytes(b, "big")
    up, lo = c.upper(), c.lower()
    u = wide(up) if len(up) == 1 else None
    l = wide(lo) if len(lo) == 1 else None
    width = 0 if cp == 0 else (2 if full else 1) if printable else -1
    out.append("%s %x %x %x %d" % (b.hex(), m, u if u is not None else w, l if l is not None else w, width))
sys.stdout.write("\n".join(out) + "\n")
