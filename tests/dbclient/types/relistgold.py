#!/usr/bin/env python3
"""Golden cases of class ranges under a multibyte locale's collation: the generated
German UTF-8 locale (tools/glsgen, lco.utf8_weights) collates U+0000-U+024F by two
levels, the base letter's rank and then the character's place in that range; other
characters have no collation entry and meet a range by their code values (the UTF-8
bytes read big-endian, the library's wide form), as in a locale collating by code.

The order is worked out here from the generator's own key rule (lco._primary_key), not
from the library.

Output lines: LO HI C RESULT, code points in hexadecimal, RESULT 1 when C lies in LO-HI.
Usage: relistgold.py OUTFILE [COUNT]
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "glsgen"))
import lco  # noqa: E402

# Letters with and without accents of both cases, digits, blanks and punctuation, and
# characters past the weighted range (Greek, the euro sign, a CJK ideograph).
WEIGHTED = "aAäÄbBcCçÇeEéÉèzZßøØ019 !-.~ÿŁłǅ"
UNWEIGHTED = "ΩΣ€中"


def key(ch):
    return (lco._primary_key(ch), ord(ch))


def wide(ch):
    return int.from_bytes(ch.encode("utf-8"), "big")


def in_range(lo, hi, c):
    if all(ord(x) <= lco.WEIGHTED_LAST for x in (lo, hi, c)):
        return key(lo) <= key(c) <= key(hi)
    return wide(lo) <= wide(c) <= wide(hi)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(4150)
    chars = WEIGHTED + UNWEIGHTED
    with open(out, "w") as f:
        for _ in range(count):
            lo, hi = rng.choice(WEIGHTED), rng.choice(WEIGHTED)
            if rng.random() < 0.1:
                hi = rng.choice(UNWEIGHTED)
            if key(lo) > key(hi) and rng.random() < 0.8:
                lo, hi = hi, lo
            c = rng.choice(chars)
            f.write("%x %x %x %d\n" % (ord(lo), ord(hi), ord(c), in_range(lo, hi, c)))


if __name__ == "__main__":
    main()
