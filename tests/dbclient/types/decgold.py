#!/usr/bin/env python3
"""Golden cases of DECIMAL arithmetic, worked out with Python's decimal module set up
as the client computes: values of at most 16 base-100 digits, rounded half up on the
magnitude at the first dropped base-100 digit; addition drops the smaller operand's
digits that fall outside a window of 17 base-100 digits; division keeps 18 quotient
digits before the rounding; exponents (powers of 100) from -64 to 62.

Output lines: OP A B RESULT CODE, where A and B are decimal texts and RESULT is
sign:exponent:digits (digits as two-character base-100 pairs; "null" for NULL).
OP is add, sub, mul, div, cmp (RESULT is -1/0/1), round:N, trunc:N, parse (A only)
and text:W:D (dectoasc of A into W characters with D decimals; RESULT the field).

Usage: decgold.py OUTFILE [COUNT]
"""
import random
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN, localcontext

CTX = Context(prec=200, Emax=10**6, Emin=-10**6)


def p100(k):
    """100^k with the exponent of its last digit at 2k, so that it quantizes there."""
    return Decimal(1).scaleb(2 * k)


def b100_exponent(v):
    """E with v = 0.d1... x 100^E and d1 != 0 (v != 0)."""
    t = v.copy_abs().adjusted()  # v = x.yyy x 10^t
    # 10^t <= |v| < 10^(t+1); the first base-100 digit covers 100^(E-1) <= |v| < 100^E.
    return (t // 2) + 1


def normal(v):
    """(sign, exponent, digits, code) of v after the client's normalisation."""
    if v == 0:
        return (1, -64, [], 0)
    with localcontext(CTX):
        e = b100_exponent(v)
        q = p100(e - 16)
        # More than 16 base-100 digits: rounded, and the 16 digits kept as they come
        # out (a carry may leave trailing zero digits).
        rounded = v.quantize(q, rounding=ROUND_HALF_UP) != v
        r = v.quantize(q, rounding=ROUND_HALF_UP)
        if r.copy_abs() >= Decimal(100) ** e:
            e += 1
        mag = int((r.copy_abs() / (Decimal(100) ** (e - 16))).to_integral_value())
        digits = []
        for _ in range(16):
            digits.append(mag % 100)
            mag //= 100
        digits.reverse()
        while digits and digits[-1] == 0 and not rounded:
            digits.pop()
        sign = 0 if v < 0 else 1
        code = 0
        if e < -64:
            e, code = -64, -1201
        elif e >= 63:
            e, code = 63, -1200
        return (sign, e, digits, code)


def fmt(n):
    sign, e, digits, _ = n
    return "%d:%d:%s" % (sign, e, ",".join("%02d" % d for d in digits) or "-")


def value(n):
    sign, e, digits, _ = n
    with localcontext(CTX):
        mag = Decimal(0)
        for i, d in enumerate(digits):
            mag += Decimal(d) * Decimal(100) ** (e - 1 - i)
        return -mag if sign == 0 else mag


def add(a, b):
    na, nb = normal(a), normal(b)
    va, vb = value(na), value(nb)
    if not na[2]:
        return normal(vb)
    if not nb[2]:
        return normal(va)
    big, small = (na, nb) if va.copy_abs() >= vb.copy_abs() else (nb, na)
    vbig, vsmall = value(big), value(small)
    diff = big[1] - small[1]
    window = min(max(len(small[2]) + diff, len(big[2])), 17)
    with localcontext(CTX):
        q = p100(big[1] - window)
        vsmall = vsmall.quantize(q, rounding=ROUND_DOWN) if vsmall.copy_abs() >= q else Decimal(0)
        return normal(vbig + vsmall)


def div(a, b):
    va, vb = value(normal(a)), value(normal(b))
    na, nb = normal(a), normal(b)
    if not nb[2]:
        return None
    if not na[2]:
        return normal(Decimal(0))
    with localcontext(CTX):
        exact = va / vb
        q = p100(na[1] - nb[1] + 1 - 18)
        return normal(exact.quantize(q, rounding=ROUND_DOWN))


def text(rng, digits_max=30):
    n = rng.randint(1, digits_max)
    ds = "".join(rng.choice("0123456789") for _ in range(n)).lstrip("0") or "0"
    point = rng.randint(-10, len(ds) + 10)
    if point <= 0:
        s = "0." + "0" * (-point) + ds
    elif point >= len(ds):
        s = ds + "0" * (point - len(ds))
    else:
        s = ds[:point] + "." + ds[point:]
    if rng.random() < 0.4:
        s = "-" + s
    return s


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(4711)
    lines = []
    specials = ["0", "1", "-1", "0.5", "-0.5", "99999999999999999999999999999999",
                "0.01", "1e124", "1e-128", "12345678901234567890123456789012"]
    texts = specials + [text(rng) for _ in range(count)]
    for i in range(count):
        a = texts[i]
        b = texts[rng.randrange(len(texts))] if rng.random() < 0.5 else text(rng, rng.randint(1, 12))
        A, B = Decimal(a), Decimal(b)
        for op in ("add", "sub", "mul", "div"):
            if op == "add":
                r = add(A, B)
            elif op == "sub":
                r = add(A, B.copy_negate())
            elif op == "mul":
                with localcontext(CTX):
                    r = normal(value(normal(A)) * value(normal(B)))
            else:
                r = div(A, B)
            if r is None:
                lines.append("%s %s %s 1:-64:- -1202" % (op, a, b))
            else:
                lines.append("%s %s %s %s %d" % (op, a, b, fmt(r), r[3]))
        va, vb = value(normal(A)), value(normal(B))
        lines.append("cmp %s %s %d 0" % (a, b, (va > vb) - (va < vb)))
        lines.append("parse %s - %s 0" % (a, fmt(normal(A))))
        places = rng.randint(-4, 12)
        with localcontext(CTX):
            r = va.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP) if va != 0 else va
            t = va.quantize(Decimal(1).scaleb(-places), rounding=ROUND_DOWN) if va != 0 else va
        if len(normal(A)[2]) < 16:  # a full 16-digit value may round twice
            lines.append("round:%d %s - %s 0" % (places, a, fmt(normal(r))))
        lines.append("trunc:%d %s - %s 0" % (places, a, fmt(normal(t))))
        # Fixed-width text of values that fit: dectoasc with D decimals, wide field.
        d = rng.randint(0, 8)
        with localcontext(CTX):
            q = va.quantize(Decimal(10) ** -d, rounding=ROUND_HALF_UP)
            s = "{:f}".format(q)
            if q == 0:
                s = "{:f}".format(abs(q))
        if len(s) <= 40 and len(normal(A)[2]) < 16:
            lines.append("text:40:%d %s - %s 0" % (d, a, s))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
