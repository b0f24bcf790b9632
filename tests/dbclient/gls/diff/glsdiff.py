#!/usr/bin/env python3
"""Differential harness of the locale library against the C library.

    glsdiff.py DRIVER TESSARONDIR BUILD-DIR [--cases N] [--seed S]

Generates cases for printf, money formatting, collation, strtod and scanf, asks the C
library (through ctypes, in the en_US ISO 8859-1 locale, compiled with localedef into
BUILD-DIR/locale when the machine does not have it) and the driver (the locale
library under the generated en_US ISO 8859-1 locale object), and compares. Differences
are allowed only where a rule of deliberate.tsv (beside this file) covers them; every
other difference is printed and fails the run. The last line reads
"N passed, M failed".
"""

import ctypes
import os
import random
import re
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
LC_ALL = 6
LOCALE = "en_US.ISO-8859-1"


def c_library(build):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.setlocale.restype = ctypes.c_char_p
    libc.setlocale.argtypes = [ctypes.c_int, ctypes.c_char_p]
    if libc.setlocale(LC_ALL, LOCALE.encode()) is None:
        path = os.path.join(build, "locale")
        os.makedirs(path, exist_ok=True)
        if not os.path.isdir(os.path.join(path, LOCALE)):
            subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", os.path.join(path, LOCALE)],
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["LOCPATH"] = path
        if libc.setlocale(LC_ALL, LOCALE.encode()) is None:
            sys.exit("glsdiff: the C library has no %s locale and localedef could not make one" % LOCALE)
    return libc


class C:
    def __init__(self, libc):
        self.libc = libc
        self.buf = ctypes.create_string_buffer(4096)

    def printf(self, fmt, kind, value):
        arg = {"i": ctypes.c_int, "u": ctypes.c_uint, "d": ctypes.c_double, "s": ctypes.c_char_p}[kind]
        v = arg(value.encode("latin-1")) if kind == "s" else arg(value)
        n = self.libc.snprintf(self.buf, 4096, fmt.encode("latin-1"), v)
        return None if n < 0 else self.buf.value.decode("latin-1")

    def fmon(self, fmt, value):
        self.libc.strfmon.restype = ctypes.c_ssize_t
        n = self.libc.strfmon(self.buf, 4096, fmt.encode("latin-1"), ctypes.c_double(value))
        return None if n < 0 else self.buf.value.decode("latin-1")

    def coll(self, a, b):
        r = self.libc.strcoll(a.encode("latin-1"), b.encode("latin-1"))
        return (r > 0) - (r < 0)

    def strtod(self, text):
        self.libc.strtod.restype = ctypes.c_double
        s = ctypes.c_char_p(text.encode("latin-1"))
        end = ctypes.c_char_p()
        ctypes.set_errno(0)
        v = self.libc.strtod(s, ctypes.byref(end))
        err = ctypes.get_errno()
        used = ctypes.cast(end, ctypes.c_void_p).value - ctypes.cast(s, ctypes.c_void_p).value
        return v, used, err

    def scanf(self, fmt, text, kind):
        v = ctypes.c_int(0) if kind == "i" else ctypes.c_double(0)
        r = self.libc.sscanf(text.encode("latin-1"), fmt.encode("latin-1"), ctypes.byref(v))
        return r, (v.value if r > 0 else 0)


def h(s):
    return s.encode("latin-1").hex() or "-"


class Driver:
    def __init__(self, path, root):
        self.path, self.root = path, root

    def run(self, lines):
        p = subprocess.run([self.path, self.root, "en_us/0333.lco"], input="\n".join(lines) + "\n",
                           capture_output=True, text=True, check=True)
        return p.stdout.split("\n")[:len(lines)]


def unhex(s):
    return bytes.fromhex(s).decode("latin-1")


# --- rules: each a test (case, C answer, our answer) -> covered ---------------------

def _int_conv(fmt):
    return fmt[-1] in "diuxXo"


RULES = {
    ("printf", "s_width_truncates"): lambda c, a, b: re.fullmatch(r"%[-+ #'0]*\d+s", c["fmt"]) is not None,
    ("printf", "zero_pads_strings"): lambda c, a, b: c["fmt"][-1] == "s" and "0" in re.match(r"%([-+ #'0]*)", c["fmt"]).group(1),
    ("printf", "group_precision_zeros"): lambda c, a, b: _int_conv(c["fmt"]) and "'" in c["fmt"] and "." in c["fmt"],
    ("printf", "group_other_bases"): lambda c, a, b: c["fmt"][-1] in "xXo" and "'" in c["fmt"],
    ("printf", "zero_precision_zero"): lambda c, a, b: _int_conv(c["fmt"]) and re.search(r"\.0?[a-zA-Z]$", c["fmt"]) is not None and int(c["value"]) == 0,
    ("printf", "alt_octal_zero"): lambda c, a, b: "#" in c["fmt"] and c["fmt"][-1] == "o" and int(c["value"]) == 0,
    ("printf", "alt_hex_zero"): lambda c, a, b: "#" in c["fmt"] and c["fmt"][-1] in "xX" and int(c["value"]) == 0,
    ("printf", "zero_with_precision"): lambda c, a, b: _int_conv(c["fmt"]) and "." in c["fmt"] and "0" in re.match(r"%([-+ #'0]*)", c["fmt"]).group(1),
    ("printf", "zero_ends_flags"): lambda c, a, b: re.match(r"%[-+ #']*0[-+ #']", c["fmt"]) is not None,
    ("printf", "sign_on_unsigned"): lambda c, a, b: c["fmt"][-1] in "uxXo" and re.search(r"[+ ]", c["fmt"]) is not None,
    ("printf", "group_f_only"): lambda c, a, b: "'" in c["fmt"] and c["fmt"][-1] in "gGeE",
    ("printf", "nonfinite"): lambda c, a, b: c["kind"] == "d" and not _finite(float(c["value"])),
    ("printf", "negative_zero"): lambda c, a, b: c["kind"] == "d" and float(c["value"]) == 0.0 and str(c["value"]).startswith("-"),
    ("fmon", "half_up"): lambda c, a, b: _half(c),
    ("fmon", "plus_and_paren"): lambda c, a, b: a is None and "+" in c["fmt"] and "(" in c["fmt"],
    ("fmon", "lprec_aligns_after"): lambda c, a, b: "(" in c["fmt"] and "#" in c["fmt"] and a is not None and b is not None and b.strip() == a.strip() and b.endswith(" "),
    ("strtod", "range_fails"): lambda c, a, b: a[2] != 0,
    ("strtod", "no_hex_inf_nan"): lambda c, a, b: re.search(r"0[xX]|inf|nan", c["text"], re.I) is not None,
    ("coll", "primary_ties_by_code"): lambda c, a, b: _base(c["a"]) == _base(c["b"]),
    ("scanf", "sign_then_space"): lambda c, a, b: re.search(r"-\s", c["text"]) is not None,
    ("scanf", "no_hex_inf_nan"): lambda c, a, b: re.search(r"0[xX]|inf|nan", c["text"], re.I) is not None,
}


def _finite(v):
    return v == v and v not in (float("inf"), float("-inf"))


def _half(c):
    m = re.search(r"\.(\d+)[ni]$", c["fmt"])
    frac = int(m.group(1)) if m else 2
    text = "%f" % abs(float(c["value"]))
    digits = text.split(".")[1]
    return frac < 6 and digits[frac] == "5"


def _base(s):
    return "".join(unicodedata.normalize("NFD", ch)[0].lower() for ch in s)


def load_rules():
    rules = []
    for line in open(os.path.join(HERE, "deliberate.tsv"), encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        fn, name, why = line.rstrip("\n").split("\t")
        if (fn, name) not in RULES:
            sys.exit("glsdiff: deliberate.tsv names an unknown rule %s/%s" % (fn, name))
        rules.append((fn, name, why))
    return rules


# --- case generators ---------------------------------------------------------------

def printf_cases(rng, n):
    out = []
    for _ in range(n):
        conv = rng.choice("diuxXoeEfgGs")
        flags = "".join(rng.sample("-+ #0'", rng.randint(0, 3)))
        width = rng.choice(["", str(rng.randint(1, 14))])
        prec = rng.choice(["", "", "." + str(rng.randint(0, 9))])
        fmt = "%" + flags + width + prec + conv
        if conv in "di":
            kind, value = "i", rng.choice([0, 1, -1, 7, -42, 1234567, -2147483648, 2147483647, rng.randint(-10 ** 6, 10 ** 6)])
        elif conv in "uxXo":
            kind, value = "u", rng.choice([0, 1, 8, 255, 4294967295, rng.randint(0, 10 ** 7)])
        elif conv == "s":
            kind, value = "s", "".join(rng.choice("abc xyz\xe9") for _ in range(rng.randint(0, 8)))
        else:
            kind = "d"
            value = rng.choice([0.0, -0.0, 1.5, -2.25, 3.14159, 1e-5, 123456.789, -9876543.21, 1e20, 0.1,
                                float("inf"), float("-inf"), float("nan"),
                                round(rng.uniform(-1e6, 1e6), rng.randint(0, 6))])
        out.append({"fmt": fmt, "kind": kind, "value": value})
    return out


def fmon_cases(rng, n):
    out = []
    for _ in range(n):
        flags = "".join(rng.sample("^+(!-", rng.randint(0, 2)))
        if rng.random() < 0.2:
            flags = "=*" + flags
        width = rng.choice(["", "", str(rng.randint(1, 16))])
        lprec = rng.choice(["", "", "#" + str(rng.randint(1, 8))])
        rprec = rng.choice(["", "", "." + str(rng.randint(0, 4))])
        fmt = "%" + flags + width + lprec + rprec + rng.choice("nn i")
        fmt = fmt.replace(" ", "")
        value = rng.choice([0.0, 1.0, -1.0, 12.5, -12.5, 1234.567, -1234.567, 0.995, 9.995, 0.125, 1e7,
                            round(rng.uniform(-1e6, 1e6), rng.randint(0, 4))])
        out.append({"fmt": fmt, "value": value})
    return out


LETTERS = "abcdenABCDEN\xe0\xe1\xe9\xc9\xe8\xf1\xd1"
VARIANTS = {"a": "aA\xe0\xe1", "e": "eE\xe9\xc9\xe8", "n": "nN\xf1\xd1", "b": "bB", "c": "cC", "d": "dD"}


def coll_cases(rng, n):
    out = []
    for _ in range(n):
        alphabet = LETTERS + "0129"
        a = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5)))
        r = rng.random()
        if r < 0.3:  # the same base letters, other case and accents
            b = "".join(rng.choice(VARIANTS.get(_base(ch), ch)) for ch in a)
        elif r < 0.65:
            b = a[:rng.randint(0, len(a))] + "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 3)))
        else:
            b = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5)))
        out.append({"a": a, "b": b})
    return out


def number_text(rng):
    parts = [rng.choice(["", " ", "  ", "\t"]), rng.choice(["", "", "-", "+"])]
    parts.append("".join(rng.choice("0123456789") for _ in range(rng.randint(0, 6))))
    if rng.random() < 0.6:
        parts.append("." + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 5))))
    if rng.random() < 0.3:
        parts.append(rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 30)))
    parts.append(rng.choice(["", "x", " 1", ",5", "e", "."]))
    return "".join(parts)


def strtod_cases(rng, n):
    out = [{"text": t} for t in ("1e999", "-1e999", "1e-999", "0x1p3", "inf", "nan")]
    while len(out) < n:
        t = number_text(rng)
        if t.strip():
            out.append({"text": t})
    return out


def scanf_cases(rng, n):
    out = []
    for _ in range(n):
        kind = rng.choice("id")
        width = rng.choice(["", "", str(rng.randint(1, 6))])
        fmt = "%" + width + ("d" if kind == "i" else "lf")
        text = number_text(rng)
        if kind == "i":
            text = text.split("e")[0].split("E")[0]
        out.append({"fmt": fmt, "text": text, "kind": kind})
    return out


# --- running -----------------------------------------------------------------------

def main():
    driver, root, build = sys.argv[1], sys.argv[2], sys.argv[3]
    n = 2000
    seed = 39
    if "--cases" in sys.argv:
        n = int(sys.argv[sys.argv.index("--cases") + 1])
    if "--seed" in sys.argv:
        seed = int(sys.argv[sys.argv.index("--seed") + 1])
    rng = random.Random(seed)
    c = C(c_library(build))
    ours = Driver(driver, root)
    rules = load_rules()
    covered = {(fn, name): 0 for fn, name, _ in rules}
    failures = []
    shown = []
    passed = 0

    def judge(fn, case, theirs, mine, same):
        nonlocal passed
        if same:
            passed += 1
            return
        for rfn, name, _ in rules:
            if rfn == fn and RULES[(rfn, name)](case, theirs, mine):
                covered[(rfn, name)] += 1
                if covered[(rfn, name)] <= 3:
                    shown.append((name, case, theirs, mine))
                passed += 1
                return
        failures.append((fn, case, theirs, mine))

    cases = printf_cases(rng, n)
    answers = ours.run(["printf %s %s %s" % (h(k["fmt"]), k["kind"],
                                             h(k["value"]) if k["kind"] == "s" else repr(k["value"])) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.printf(k["fmt"], k["kind"], k["value"])
        mine = None if a.startswith("ERR") else unhex(a)
        judge("printf", k, theirs, mine, theirs == mine)

    cases = fmon_cases(rng, n)
    answers = ours.run(["fmon %s %r" % (h(k["fmt"]), k["value"]) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.fmon(k["fmt"], k["value"])
        mine = None if a.startswith("ERR") else unhex(a)
        judge("fmon", k, theirs, mine, theirs == mine)

    cases = coll_cases(rng, n)
    answers = ours.run(["coll %s %s" % (h(k["a"]), h(k["b"])) for k in cases])
    for k, a in zip(cases, answers):
        cmp_, key = (int(x) for x in a.split())
        if cmp_ != key:
            failures.append(("coll-key", k, cmp_, key))
            continue
        theirs = c.coll(k["a"], k["b"])
        judge("coll", k, theirs, cmp_, theirs == cmp_)

    cases = strtod_cases(rng, n)
    answers = ours.run(["strtod %s" % h(k["text"]) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.strtod(k["text"])
        v, used = a.split()
        mine = (float(v), int(used))
        same = (theirs[0] == mine[0] or (theirs[0] != theirs[0] and mine[0] != mine[0])) and theirs[1] == mine[1]
        judge("strtod", k, theirs, mine, same and theirs[2] == 0)

    cases = scanf_cases(rng, n)
    answers = ours.run(["scanf %s %s %s" % (h(k["fmt"]), h(k["text"]), k["kind"]) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.scanf(k["fmt"], k["text"], k["kind"])
        r, v = a.split()
        mine = (int(r), int(v) if k["kind"] == "i" else float(v))
        # An empty input: the C library answers EOF (-1) where nothing matched.
        same = theirs == mine or (theirs[0] == -1 and mine[0] == 0)
        judge("scanf", k, theirs, mine, same)

    for (fn, name), count in covered.items():
        print("deliberate %s/%s: %d cases" % (fn, name, count))
    if "--show" in sys.argv:
        for x in shown:
            print("COVERED", x)
    for fn, case, theirs, mine in failures[:60]:
        print("DIFFERS %s %r: C %r, ours %r" % (fn, case, theirs, mine))
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
