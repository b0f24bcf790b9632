#!/usr/bin/env python3
"""Golden cases of MATCHES and LIKE from SQLite: MATCHES against GLOB, LIKE against
LIKE (case-sensitive, ESCAPE '!'), on generated patterns and texts.

The patterns are the part of the language the two share: no blanks (a pattern's blanks,
and its classes that accept the blank, accept the end of the text in the client's
language; negated classes therefore hold the blank), classes closed and not empty, ranges
with the low end first (GLOB also takes a range's low end as a member of its own), no
escape at the end. MATCHES escapes (backslash) become one-member GLOB classes. Texts
have their trailing blanks cut, as the client's callers do.

Output lines: M|L HEXTEXT HEXPATTERN RESULT ("-" for an empty text or pattern).
Usage: matchgold.py OUTFILE [COUNT]
"""
import random
import sqlite3
import sys

ALPHA = "abcAB-]^"


def glob_class(rng):
    members = []
    neg = rng.random() < 0.3
    for _ in range(rng.randint(1, 3)):
        if rng.random() < 0.4:
            lo, hi = sorted((rng.choice("abcAB"), rng.choice("abcAB")))
            members.append(lo + "-" + hi)
        else:
            members.append(rng.choice("abcAB*?[\\^-"))
    # A negated class holds the blank: in the client's language a class that accepts
    # the blank also accepts the end of the text.
    if neg:
        members.insert(rng.randint(0, len(members)), " ")
    body = "".join(members)
    # A leading ']' or '^' would change the class; a trailing '-' is a member in both.
    if body.startswith("^") and not neg:
        body = "a" + body
    return "[" + ("^" if neg else "") + body + "]"


def matches_pattern(rng):
    """(client pattern, GLOB pattern)."""
    ours, glob = [], []
    for _ in range(rng.randint(0, 7)):
        r = rng.random()
        if r < 0.2:
            ours.append("*"); glob.append("*")
        elif r < 0.3:
            ours.append("?"); glob.append("?")
        elif r < 0.42:
            c = glob_class(rng)
            ours.append(c); glob.append(c)
        elif r < 0.52:
            x = rng.choice("*?[]\\a")
            ours.append("\\" + x)
            glob.append(x if x in "a\\" else "[" + x + "]")
        else:
            c = rng.choice("abcAB-^]!%_")
            ours.append(c); glob.append(c if c != "]" else "]")
    return "".join(ours), "".join(glob)


def like_pattern(rng):
    out = []
    for _ in range(rng.randint(0, 7)):
        r = rng.random()
        if r < 0.2:
            out.append("%")
        elif r < 0.32:
            out.append("_")
        elif r < 0.42:
            out.append("!" + rng.choice("%_!a["))
        else:
            out.append(rng.choice("abcAB[]*?"))
    return "".join(out)


def instantiate(pattern, rng):
    """A text that often matches: wildcards replaced by random characters."""
    out = []
    for c in pattern:
        if c in "*%":
            out.append("".join(rng.choice("abc") for _ in range(rng.randint(0, 2))))
        elif c in "?_":
            out.append(rng.choice("abc"))
        elif c not in "[]^\\!":
            out.append(c)
    return "".join(out)


def text(rng, pattern):
    if rng.random() < 0.5:
        t = instantiate(pattern, rng)
    else:
        t = "".join(rng.choice("abcAB-*?[]\\!%_ ") for _ in range(rng.randint(0, 8)))
    return t.rstrip(" ")


def hx(s):
    return s.encode().hex() if s else "-"


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(9149)
    db = sqlite3.connect(":memory:")
    db.execute("PRAGMA case_sensitive_like = 1")
    lines = []
    for _ in range(count):
        ours, glob = matches_pattern(rng)
        t = text(rng, glob)
        r = db.execute("SELECT ? GLOB ?", (t, glob)).fetchone()[0]
        lines.append("M %s %s %d" % (hx(t), hx(ours), r))
        p = like_pattern(rng)
        t = text(rng, p)
        r = db.execute("SELECT ? LIKE ? ESCAPE '!'", (t, p)).fetchone()[0]
        lines.append("L %s %s %d" % (hx(t), hx(p), r))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
