#!/usr/bin/env python3
"""Golden cases of INT8 and BIGINT arithmetic and conversions, worked out with Python
integers: the range is -(2^63 - 1) .. 2^63 - 1 (-2^63 is NULL, never a value), division
truncates toward zero and the remainder takes the dividend's sign.

Output lines, fields separated by one blank (texts as hexadecimal bytes, "-" for empty):
  add|sub|mul|div|rem A B R      R a value, "null" or "E<code>"
  cmp A B R                      -1, 0, 1, or -2 with a NULL operand
  asc HEXTEXT R                  bigintcvasc of the text (length -1)
  str V BASE WIDTH HEXTEXT CODE  biginttoasc; HEXTEXT the bytes written ("*" fill on -1207)
  cvdec DECTEXT R R8             bigintcvdec and tqz_int8cvdec of deccvasc(DECTEXT)
  todbl V HEXFLOAT               biginttodbl
  cvdbl HEXFLOAT R               bigintcvdbl (out of range: E-1284)
  toint4 V R, toint2 V R         biginttoint4, biginttoint2 (R the value or E<code>)

Usage: int8gold.py OUTFILE [COUNT]
"""
import random
import sys

MAX = 2**63 - 1
NULL = "null"


def fits(v):
    return -MAX <= v <= MAX


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def arith(op, a, b):
    if a is None or b is None:
        return NULL
    if op == "add":
        r = a + b
    elif op == "sub":
        r = a - b
    elif op == "mul":
        r = a * b
    else:
        if b == 0:
            return "E-1202"
        q = tdiv(a, b)
        r = q if op == "div" else a - b * q
    return str(r) if fits(r) else "E-1284"


def show(v):
    return NULL if v is None else str(v)


def interesting(rng):
    pick = rng.random()
    if pick < 0.2:
        return rng.choice([0, 1, -1, 2, -2, MAX, -MAX, MAX - 1, -MAX + 1, 2**31, -2**31, 2**31 - 1,
                           2**32, 2**32 - 1, -(2**32), 3037000499, -3037000499, 3037000500, 10**18])
    if pick < 0.25:
        return None
    if pick < 0.5:
        return rng.randint(-1000, 1000)
    if pick < 0.75:
        return rng.randint(-2**32, 2**32)
    return rng.randint(-MAX, MAX)


def hexs(t):
    return t.encode("latin-1").hex() if t else "-"


def text_case(rng):
    """(text, expected) of the BIGINT reader under the test's client locale ('.' point,
    ',' thousands separator)."""
    kind = rng.random()
    sign = rng.choice(["", "", "-", "+"])
    lead = rng.choice(["", "", " ", "  ", "\t"])
    trail = rng.choice(["", "", " ", "   "])
    if kind < 0.35:
        v = rng.choice([rng.randint(0, 10**rng.randint(1, 19)), MAX, MAX + 1, 10**19, rng.randint(0, 99)])
        zeros = "0" * rng.choice([0, 0, 1, 3])
        body = zeros + str(v)
        value = -v if sign == "-" else v
        return lead + sign + body + trail, str(value) if fits(value) else "E-1284"
    if kind < 0.6:
        ip = str(rng.randint(0, 10**rng.randint(0, 10)))
        fp = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 6)))
        e = rng.choice([None, None, rng.randint(-8, 8), rng.randint(0, 20)])
        body = ip + ("." + fp if fp or rng.random() < 0.3 else "")
        if e is not None:
            body += rng.choice("eE") + str(e)
        # The value: the point moved by the exponent, the rest dropped.
        digits = ip + fp
        point = len(ip) + (e or 0)
        whole = digits[:point] if point > 0 else ""
        if point > len(digits):
            whole = digits + "0" * (point - len(digits))
        v = int(whole) if whole else 0
        value = -v if sign == "-" else v
        stripped = body.lstrip("0")
        if len((stripped + trail).rstrip()) > 25:
            return lead + sign + body + trail, "E-1284"
        if not stripped and not body.startswith("0"):
            return lead + sign + body + trail, NULL
        exp = str(value) if fits(value) else "E-1284"
        if len(whole.lstrip("0")) > 19:
            exp = "E-1284"
        return lead + sign + body + trail, exp
    if kind < 0.75:
        v = rng.randint(0, MAX if rng.random() < 0.8 else 2**64 - 1)
        body = rng.choice(["0x", "0X"]) + format(v, rng.choice(["x", "X", "016x"]))
        exp = str(-v if sign == "-" else v) if v <= MAX else "E-1284"
        return lead + sign + body + trail, exp
    if kind < 0.9:
        bad = rng.choice(["1.2.3", "12a", "a", "1-", "--1", "1 2", "1e", "1ex", "0x", "0xg1", ".", "e5",
                          "1e99999999999", "1,234", "12,345,6"])
        if "," in bad:
            # The test's client locale separates thousands with a comma, which the
            # reader drops wherever it stands.
            v = int(bad.replace(",", ""))
            return lead + sign + bad, str(-v if sign == "-" else v)
        return lead + sign + bad, "E-1213"
    return rng.choice([("", NULL), ("   ", NULL), ("-", NULL), ("+  ", NULL), ("000", "0"), ("-0", "0"),
                       ("0.9", "0"), ("-0.9", "0")])


def tostr(v, base, width):
    if v is None:
        return " " * width, 0
    if v == 0:
        t = "0" if base == 10 else "0x" + "0" * 16
    elif base == 10:
        t = str(v)
    else:
        t = "0x" + format(v & (2**64 - 1), "016x")
    if width == 0:
        return "", 0
    if len(t) > width:
        return "*" * width, -1207
    return t, 0


def dec_text(rng):
    v = rng.choice([rng.randint(-MAX, MAX), rng.randint(-10**6, 10**6), MAX, -MAX, MAX + 1, -MAX - 1,
                    10**19, 10**20, rng.randint(-10**21, 10**21)])
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 6)))
    text = str(v) + ("." + frac if frac else "")
    whole = abs(v)
    value = -whole if v < 0 else whole
    # A DECIMAL of more than 20 integer digits, or beyond the range, is refused; the
    # BIGINT reader looks at the integer digits only, the INT8 one at the whole value
    # (MAX with a fraction is out of its range).
    int8 = str(value) if fits(value) and (whole < MAX or frac.strip("0") == "") else "E-1284"
    return text, (str(value) if fits(value) else "E-1284"), int8


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(20260917)
    lines = []
    for _ in range(count):
        a, b = interesting(rng), interesting(rng)
        for op in ("add", "sub", "mul", "div", "rem"):
            lines.append("%s %s %s %s" % (op, show(a), show(b), arith(op, a, b)))
        if a is None or b is None:
            c = -2
        else:
            c = (a > b) - (a < b)
        lines.append("cmp %s %s %d" % (show(a), show(b), c))
        t, e = text_case(rng)
        lines.append("asc %s %s" % (hexs(t), e))
        base = rng.choice([10, 16])
        width = rng.choice([0, 1, 3, 5, 10, 18, 19, 20, 25])
        s, code = tostr(a, base, width)
        lines.append("str %s %d %d %s %d" % (show(a), base, width, hexs(s), code))
        d, e, e8 = dec_text(rng)
        lines.append("cvdec %s %s %s" % (d, e, e8))
        if a is not None:
            lines.append("todbl %d %s" % (a, float(a).hex()))
            x = rng.choice([float(a), rng.uniform(-1e19, 1e19), rng.uniform(-1e6, 1e6), float(a) + 0.5])
            r = int(x)  # truncation toward zero
            lines.append("cvdbl %s %s" % (x.hex(), str(r) if -MAX <= r <= MAX and abs(x) < 2**63 else "E-1284"))
            lines.append("toint4 %d %s" % (a, str(a) if -(2**31 - 1) <= a <= 2**31 - 1 else "E-1284"))
            lines.append("toint2 %d %s" % (a, str(a) if -32767 <= a <= 32767 else "E-1214"))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
