#!/usr/bin/env python3
"""Golden cases of DATETIME and INTERVAL text and qualifier changes, worked out with
Python's datetime and integers: fields must exist in the Gregorian calendar, fractions
are truncated to the qualifier's digits, interval conversions multiply coarser fields
out and drop finer ones.

Output lines (texts as hexadecimal bytes):
  dt QUAL HEXTEXT RESULT       rstrdtime then rdinstr: RESULT the text written back
                               (hex) or E<code>
  iv QUAL HEXTEXT RESULT       rstrinv then rinvstr
  ivcopy Q1 HEXTEXT Q2 RESULT  rstrinv into Q1, rinvcopy to Q2, rinvstr
QUAL is the qualifier in hexadecimal.

Usage: dtgold.py OUTFILE [COUNT]
"""
import calendar
import datetime
import random
import sys

YEAR, MONTH, DAY, HOUR, MINUTE, SECOND = 0, 2, 4, 6, 8, 10
SEP = {YEAR: "-", MONTH: "-", DAY: " ", HOUR: ":", MINUTE: ":", SECOND: "."}
DT_QUALS = [(YEAR, SECOND), (YEAR, 13), (YEAR, 15), (YEAR, DAY), (YEAR, MONTH), (MONTH, DAY),
            (HOUR, SECOND), (DAY, HOUR), (HOUR, 11), (MINUTE, SECOND), (YEAR, YEAR), (DAY, MINUTE)]


def qual(start, end, first):
    return ((first + end - start) << 8) | (start << 4) | end


def dt_qual(start, end):
    return qual(start, end, 4 if start == YEAR else 2)


def hx(s):
    return s.encode().hex() if s else "-"


def fields_text(vals, start, end, first):
    """ANSI text of field values (a dict unit -> value, 'f' the fraction digits)."""
    out = "%0*d" % (first, vals[start])
    u = start + 2
    while u <= min(end, SECOND):
        out += SEP[u - 2] + "%02d" % vals[u]
        u += 2
    if end > SECOND:
        out += "." + vals["f"][: end - SECOND]
    return out


def dt_case(rng):
    start, end = rng.choice(DT_QUALS)
    q = dt_qual(start, end)
    y, mo = rng.randint(1, 9999), rng.randint(1, 12)
    d = rng.randint(1, calendar.monthrange(y, mo)[1])
    vals = {YEAR: y, MONTH: mo, DAY: d, HOUR: rng.randint(0, 23), MINUTE: rng.randint(0, 59),
            SECOND: rng.randint(0, 59), "f": "%05d" % rng.randint(0, 99999)}
    bad = rng.random()
    want = None
    if bad < 0.1 and start <= DAY <= end:
        # A day the month does not have.
        vals[DAY] = calendar.monthrange(y, mo)[1] + 1 if start == YEAR else 32
        if start == MONTH and mo == 2:
            vals[DAY] = 30
        want = "E-1263"
    elif bad < 0.15 and start <= HOUR <= end:
        vals[HOUR] = 24
        want = "E-1263"
    elif bad < 0.2 and start <= MONTH <= end:
        vals[MONTH] = 13
        want = "E-1263"
    text = fields_text(vals, start, end, 4 if start == YEAR else 2)
    if want is None:
        r = rng.random()
        if r < 0.1 and end > SECOND:
            # More fraction digits than the qualifier holds: refused, not dropped.
            text += "7"
            want = "E-1264"
        elif r < 0.15 and end > start:
            text = text[: text.rfind(SEP[end - 2 if end <= SECOND else SECOND])]
            if end > SECOND:
                want = None  # the fraction may be left out: zero
                vals["f"] = "00000"
            else:
                want = "E-1262"
        elif r < 0.2:
            text = "  " + text + "  "
    if want is None:
        want = hx(fields_text(vals, start, end, 4 if start == YEAR else 2))
    return "dt %x %s %s" % (q, hx(text), want)


IV_QUALS = [(DAY, SECOND, 3), (DAY, HOUR, 3), (HOUR, MINUTE, 3), (DAY, DAY, 4), (YEAR, MONTH, 4),
            (MONTH, MONTH, 3), (HOUR, 13, 2), (MINUTE, SECOND, 4), (DAY, 15, 2), (YEAR, YEAR, 5)]
LIMIT = {MONTH: 12, HOUR: 24, MINUTE: 60, SECOND: 60}


def with_first(vals, start, first_val):
    v = dict(vals)
    v[start] = first_val
    return v


def iv_text(neg, first_val, vals, start, end, first):
    digits = fields_text(with_first(vals, start, first_val), start, end, first)
    s = " " + digits
    i = 1
    s = list(s)
    while i + 1 < len(s) and s[i] == "0" and s[i + 1].isdigit():
        s[i] = " "
        i += 1
    if neg:
        s[i - 1] = "-"
    return "".join(s)


def count_of(vals, start, end, first_val):
    """The value as a count of its end unit (the fraction apart)."""
    c = first_val
    u = start + 2
    while u <= min(end, SECOND):
        c = c * LIMIT[u] + vals[u]
        u += 2
    return c


def split_count(c, start, end):
    vals = {}
    u = min(end, SECOND)
    while u > start:
        vals[u] = c % LIMIT[u]
        c //= LIMIT[u]
        u -= 2
    return c, vals


def iv_case(rng):
    start, end, first = rng.choice(IV_QUALS)
    q = qual(start, end, first)
    neg = rng.random() < 0.4
    first_val = rng.randint(0, 10 ** first - 1)
    vals = {u: rng.randint(0, LIMIT.get(u, 100) - 1) for u in (MONTH, HOUR, MINUTE, SECOND)}
    vals["f"] = "%05d" % rng.randint(0, 99999)
    text = ("-" if neg else "") + fields_text(with_first(vals, start, first_val), start, end, first)
    line_iv = "iv %x %s %s" % (q, hx(text), hx(iv_text(neg and (first_val or any(
        vals[u] for u in vals if u != "f" and start < u <= min(end, SECOND)) or (end > SECOND and int(
        vals["f"][: end - SECOND]))), first_val, vals, start, end, first)))
    # A conversion to another qualifier of the same class.
    same = [t for t in IV_QUALS if (t[0] <= MONTH) == (start <= MONTH) and t[1] >= start]
    s2, e2, f2 = rng.choice(same)
    q2 = qual(s2, e2, f2)
    c = count_of(vals, start, end, first_val)
    # Expressed in the target's end unit: coarser fields multiplied out, finer dropped.
    u = min(end, SECOND)
    t_end = min(e2, SECOND)
    while u < t_end:
        u += 2
        c *= LIMIT[u]
    while u > t_end:
        c //= LIMIT[u]
        u -= 2
    top, parts = split_count(c, s2, e2)
    frac = vals["f"] if end > SECOND else "00000"
    if e2 > SECOND:
        frac = (frac[: min(end, 15) - SECOND] if end > SECOND else "") + "00000"
    if top >= 10 ** f2:
        want = "E-1265"
    else:
        parts["f"] = frac
        nonzero = top or any(parts[x] for x in parts if x != "f") or (e2 > SECOND and int(frac[: e2 - SECOND]))
        want = hx(iv_text(neg and bool(nonzero), top, parts, s2, e2, f2))
    line_copy = "ivcopy %x %s %x %s" % (q, hx(text), q2, want)
    return [line_iv, line_copy]


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(9132)
    lines = []
    for _ in range(count):
        lines.append(dt_case(rng))
        lines.extend(iv_case(rng))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
