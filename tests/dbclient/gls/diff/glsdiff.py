#!/usr/bin/env python3
"""Differential harness of the locale library against the C library.

    glsdiff.py DRIVER TESSARONDIR BUILD-DIR [--cases N] [--seed S]

Generates cases for printf, money formatting, collation, strtod, scanf, strftime and
strptime, asks the C library (through ctypes, in the en_US ISO 8859-1 locale, and for
the era forms in th_TH TIS-620, compiled with localedef into BUILD-DIR/locale when the
machine does not have them) and the driver (the locale library under the generated
locale objects of the same names), and compares. The calendar conversions (Hebrew,
tabular Islamic) are compared with ICU's through python3-icu; without that module the
calendar part is skipped with a message. Differences are allowed only where a rule of
deliberate.tsv (beside this file) covers them; every other difference is printed and
fails the run. The last line reads "N passed, M failed".
"""

import ctypes
import datetime
import os
import random
import re
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
LC_ALL = 6
LOCALE = "en_US.ISO-8859-1"


THAI = "th_TH.TIS-620"
LOCALES = {LOCALE: ("en_US", "ISO-8859-1"), THAI: ("th_TH", "TIS-620")}


def c_library(build):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.setlocale.restype = ctypes.c_char_p
    libc.setlocale.argtypes = [ctypes.c_int, ctypes.c_char_p]
    missing = [name for name in LOCALES if libc.setlocale(LC_ALL, name.encode()) is None]
    if missing:
        # The compiled locales go to one directory, which then is the only one searched.
        path = os.path.join(build, "locale")
        os.makedirs(path, exist_ok=True)
        for name, (src, cs) in LOCALES.items():
            if not os.path.isdir(os.path.join(path, name)):
                subprocess.run(["localedef", "-i", src, "-f", cs, os.path.join(path, name)],
                               check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["LOCPATH"] = path
    for name in LOCALES:
        if libc.setlocale(LC_ALL, name.encode()) is None:
            sys.exit("glsdiff: the C library has no %s locale and localedef could not make one" % name)
    libc.setlocale(LC_ALL, LOCALE.encode())
    return libc


class TM(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("sec", "min", "hour", "mday", "mon", "year", "wday", "yday", "isdst")] + \
               [("gmtoff", ctypes.c_long), ("zone", ctypes.c_char_p)]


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

    def strftime(self, fmt, d, enc="latin-1"):
        t = TM(d["s"], d["mi"], d["h"], d["d"], d["mon"], d["y"] - 1900, d["wday"], d["yday"], 0, 0, None)
        self.libc.strftime.restype = ctypes.c_size_t
        n = self.libc.strftime(self.buf, 4096, fmt.encode(enc), ctypes.byref(t))
        return self.buf.value.decode(enc) if n > 0 or not fmt else None

    def strptime(self, fmt, text):
        t = TM(0, 0, 0, 1, 0, 100, 6, 0, 0, 0, None)
        src = ctypes.create_string_buffer(text.encode("latin-1"))
        self.libc.strptime.restype = ctypes.c_void_p
        end = self.libc.strptime(src, fmt.encode("latin-1"), ctypes.byref(t))
        if end is None:
            return None
        return (end - ctypes.addressof(src), t.year + 1900, t.mon, t.mday, t.hour, t.min, t.sec)

    def locale(self, name):
        self.libc.setlocale(LC_ALL, name.encode())

    def scanf(self, fmt, text, kind):
        v = ctypes.c_int(0) if kind == "i" else ctypes.c_double(0)
        r = self.libc.sscanf(text.encode("latin-1"), fmt.encode("latin-1"), ctypes.byref(v))
        return r, (v.value if r > 0 else 0)


def h(s):
    return s.encode("latin-1").hex() or "-"


class Driver:
    def __init__(self, path, root, lco="en_us/0333.lco"):
        self.path, self.root, self.lco = path, root, lco

    def run(self, lines):
        p = subprocess.run([self.path, self.root, self.lco], input="\n".join(lines) + "\n",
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
    ("strftime", "R_T_unpadded"): lambda c, a, b: c["dir"] in ("R", "T") and _unpadded(a) == b,
    ("strftime", "u_w_two_digits"): lambda c, a, b: c["dir"] in ("u", "w", "Ou", "Ow") and _same_numbers(a, b),
    ("strftime", "Y_four_digits"): lambda c, a, b: c["dir"] in ("Y", "EY", "c", "Ec", "x", "Ex") and
        c["date"]["y"] < 1000 and a is not None and
        _zoneless(re.sub(r"\b%d\b" % c["date"]["y"], "%04d" % c["date"]["y"], a)) == b,
    ("strftime", "C_unpadded"): lambda c, a, b: c["dir"] in ("C", "EC") and c["date"]["y"] < 1000 and
        b == str(c["date"]["y"] // 100),
    ("strftime", "g_is_century"): lambda c, a, b: c["dir"] == "g" and b is not None and
        _field(c, b).strip() != "" and int(_field(c, b)) == c["date"]["y"] // 100,
    ("strftime", "c_no_zone"): lambda c, a, b: c["dir"] in ("c", "Ec") and a is not None and _zoneless(a) == b,
    ("strftime", "fixed_chars_unpadded"): lambda c, a, b: c["dir"] in ("n", "t", "%") and c["mod"] != "" and
        b is not None and _field(c, b) == {"n": "\n", "t": "\t", "%": "%"}[c["dir"]],
    ("strftime", "width_pads_blanks"): lambda c, a, b: re.fullmatch(r"[1-9]\d*", c["mod"]) is not None and
        a is not None and b is not None and len(a) == len(b) and _same_numbers(a, b),
    ("strftime", "minus_left_justifies"): lambda c, a, b: c["mod"].startswith("-"),
    ("strftime", "e_space_first"): lambda c, a, b: c["dir"] in ("e", "Oe") and c["mod"].startswith("0") and
        a is not None and b is not None and _field(c, b) == " " + _field(c, a)[1:],
    ("strftime", "thai_alt_digits"): lambda c, a, b: c["thai"] and c["dir"].startswith("O") and c["dir"] != "Oy" and
        b is not None and _same_numbers(a, _thai_to_ascii(b)),
    ("strftime", "Oy_era_year"): lambda c, a, b: c["thai"] and c["dir"] == "Oy" and b is not None and
        _thai_to_ascii(_field(c, b)).strip().isdigit() and int(_thai_to_ascii(_field(c, b))) == c["date"]["y"] + 543,
    ("strptime", "y_by_century"): lambda c, a, b: a is not None and b is not None and re.search("%[yD]", c["fmt"]) and
        a[0] == b[0] and a[2:] == b[2:] and a[1] % 100 == b[1] % 100 and b[1] // 100 == c["today"] // 100,
    ("strptime", "j_no_month"): lambda c, a, b: "%j" in c["fmt"] and a is not None and b is not None and
        a[0] == b[0] and a[1] == b[1] and a[4:] == b[4:] and b[2:4] == (0, 1),
    ("cal", "hebrew_wraparound"): lambda c, a, b: c["kind"] == "hebrew" and
        (a[0] >= 12497 or (b is not None and b[0] >= 12497)),
    ("cal", "icu_hebrew_new_year"): lambda c, a, b: c.get("icu_off", False),
    ("strptime", "C_reads_all_digits"): lambda c, a, b: "%C%y" in c["fmt"] and b is None,
    ("strptime", "leap_second_minutes"): lambda c, a, b: a is not None and a[6] == 60 and b is None and
        re.search(r":(14|29|44|59):60", c["text"]) is None,
}


def _zoneless(a):
    return re.sub(r" (UTC|GMT)\b", "", a)


def _field(c, text):
    # The text a directive wrote, without the literals around it.
    return text[len(c["lead"]):len(text) - len(c["tail"])]


def _same_numbers(a, b):
    # The same text but for how its numbers are padded (zeros or blanks).
    if a is None or b is None:
        return False
    norm = lambda t: re.sub(r"[ 0]*(\d)", r"\1", t).strip()  # noqa: E731
    return norm(a) == norm(b)


def _unpadded(a):
    return None if a is None else re.sub(r"\b0(\d)", r"\1", a)


def _thai_to_ascii(s):
    return "".join(chr(ord(ch) - 0xe50 + 0x30) if "\u0e50" <= ch <= "\u0e59" else ch for ch in s)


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


SF_PLAIN = list("aAbBcCdDeghHIjmMnprRStTuwxXyY%") + ["EC", "Ey", "EY", "Ex", "Ec", "EX", "Od", "Oe",
                                                    "OH", "OI", "Om", "OM", "OS", "Ou", "Ow", "Oy"]
SF_COMPOSITE = set("cDrRTxX") | {"Ec", "Ex", "EX", "EY"}
SF_THAI = ["EC", "Ey", "EY", "Ex", "Ec", "Od", "Oe", "OH", "OM", "Om", "Oy", "x", "c", "a", "B", "p"]


def random_date(rng, years=(1, 9999)):
    day = datetime.date(years[0], 1, 1) + datetime.timedelta(
        days=rng.randrange((datetime.date(years[1], 12, 31) - datetime.date(years[0], 1, 1)).days + 1))
    return {"y": day.year, "mon": day.month - 1, "d": day.day, "h": rng.randrange(24), "mi": rng.randrange(60),
            "s": rng.randrange(61), "usec": rng.randrange(10 ** 6), "wday": (day.weekday() + 1) % 7,
            "yday": day.timetuple().tm_yday - 1}


def strftime_cases(rng, n, dirs=SF_PLAIN, thai=False):
    out = []
    for _ in range(n):
        d = rng.choice(dirs)
        mod = "" if d in SF_COMPOSITE or rng.random() < 0.6 else rng.choice(["-", "0", "5", "12", "03", "-8"])
        lead, tail = rng.choice(["", "", "<", "at "]), rng.choice(["", "", ">", " x"])
        out.append({"fmt": lead + "%" + mod + d + tail, "dir": d, "mod": mod, "lead": lead, "tail": tail,
                    "date": random_date(rng), "thai": thai})
    return out


SP_FORMATS = ["%Y-%m-%d", "%m/%d/%Y", "%d %B %Y", "%a %b %e %H:%M:%S %Y", "%D", "%T", "%R", "%I:%M %p",
              "%y%m%d", "%j %Y", "%x", "%X", "%r", "%H%M%S", "%e-%b-%y", "%A, %B %d, %Y", "%C%y-%m-%d",
              "%Y%t%m%n%d", "%h %d %Y %I %p", "%d.%m.%Y %H:%M"]


def strptime_cases(rng, n, c):
    out = []
    today = datetime.date.today().year
    for _ in range(n):
        fmt = rng.choice(SP_FORMATS)
        d = random_date(rng, (1000, 9999))
        text = c.strftime(fmt, d)
        r = rng.random()
        if r < 0.2:
            text = text.upper()
        elif r < 0.4:
            text = text.lower()
        elif r < 0.5:
            text = text + rng.choice([" rest", "9", ""])
        out.append({"fmt": fmt, "text": text, "today": today})
    return out


def calendar_cases(rng, n):
    out = [{"kind": k, "y": y, "mon": m, "d": d} for k in ("hebrew", "islamic")
           for y, m, d in ((1, 0, 1), (622, 6, 17), (622, 6, 18), (2005, 9, 4), (2005, 2, 10), (8736, 11, 31),
                           (10000, 1, 23))]
    while len(out) < n:
        d = random_date(rng, (1, 9999))
        out.append({"kind": rng.choice(["hebrew", "islamic"]), "y": d["y"], "mon": d["mon"], "d": d["d"]})
    return out


def icu_calendars():
    try:
        import icu  # noqa: F401
    except ImportError:
        print("glsdiff: python3-icu is not installed: the calendar comparison against ICU is skipped")
        return None
    g = icu.GregorianCalendar(icu.TimeZone.getGMT())
    g.setGregorianChange(-8.64e15)  # proleptic, as the library's calendar is
    cals = {k: icu.Calendar.createInstance(icu.TimeZone.getGMT(), icu.Locale("en@calendar=" + name))
            for k, name in (("hebrew", "hebrew"), ("islamic", "islamic-tbla"))}

    def new_year(y):
        # 1 Tishri of year y by ICU, as a Python ordinal.
        h = cals["hebrew"]
        h.clear()
        h.set(icu.Calendar.YEAR, y)
        h.set(icu.Calendar.MONTH, 0)
        h.set(icu.Calendar.DATE, 1)
        g.setTime(h.getTime())
        return datetime.date(g.get(icu.Calendar.YEAR), g.get(icu.Calendar.MONTH) + 1, g.get(icu.Calendar.DATE)).toordinal()

    def icu_off(y):
        # Whether ICU's new year of y or y + 1 is not the arithmetic calendar's.
        return any(1 <= y + i - 3760 <= 9999 and new_year(y + i) != _hebrew_new_year(y + i) for i in (0, 1))

    def convert(kind, y, mon, d):
        g.clear()
        g.set(y, mon, d)
        cal = cals[kind]
        cal.setTime(g.getTime())
        hy, hm, hd = cal.get(icu.Calendar.YEAR), cal.get(icu.Calendar.MONTH), cal.get(icu.Calendar.DATE)
        if kind == "hebrew" and hm > 5 and not _hebrew_leap(hy):
            hm -= 1  # ICU numbers Adar 6 in every year; here a common year's Adar is 5
        return hy, hm, hd
    convert.icu_off = icu_off
    return convert


def _weekday(y, mon, d):
    # 0 Sunday, for the proleptic Gregorian calendar past Python's year 9999 too.
    p = y - 1
    yday = (datetime.date(2001 if y % 4 or (y % 100 == 0 and y % 400) else 2000, mon + 1, d).timetuple().tm_yday)
    return (365 * p + p // 4 - p // 100 + p // 400 + yday) % 7


def _hebrew_elapsed(y):
    # The arithmetic Hebrew calendar's days before year y (the formulas of Calendrical
    # Calculations), an independent check of where ICU and the library differ.
    months = (235 * y - 234) // 19
    parts = 12084 + 13753 * months
    day = 29 * months + parts // 25920
    return day + 1 if (3 * (day + 1)) % 7 < 3 else day


def _hebrew_new_year(y):
    ny0, ny1, ny2 = _hebrew_elapsed(y - 1), _hebrew_elapsed(y), _hebrew_elapsed(y + 1)
    correction = 2 if ny2 - ny1 == 356 else 1 if ny1 - ny0 == 382 else 0
    return -1373427 + ny1 + correction


def _hebrew_leap(y):
    return (7 * y + 1) % 19 < 7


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

    cases = strftime_cases(rng, n)
    answers = ours.run(["strftime %s %d %d %d %d %d %d %d %d %d" % ((h(k["fmt"]),) + tuple(
        k["date"][f] for f in ("y", "mon", "d", "h", "mi", "s", "usec", "wday", "yday"))) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.strftime(k["fmt"], k["date"])
        mine = None if a.startswith("ERR") else unhex(a)
        judge("strftime", k, theirs, mine, theirs == mine)

    thai = Driver(driver, root, "th_th/e01d.lco")
    cases = strftime_cases(rng, n // 2, SF_THAI, True)
    answers = thai.run(["strftime %s %d %d %d %d %d %d %d %d %d" % ((k["fmt"].encode("tis-620").hex(),) + tuple(
        k["date"][f] for f in ("y", "mon", "d", "h", "mi", "s", "usec", "wday", "yday"))) for k in cases])
    c.locale(THAI)
    for k, a in zip(cases, answers):
        theirs = c.strftime(k["fmt"], k["date"], "tis-620")
        mine = None if a.startswith("ERR") else bytes.fromhex(a).decode("tis-620")
        judge("strftime", k, theirs, mine, theirs == mine)
    c.locale(LOCALE)

    cases = strptime_cases(rng, n, c)
    answers = ours.run(["strptime %s %s R" % (h(k["fmt"]), h(k["text"])) for k in cases])
    for k, a in zip(cases, answers):
        theirs = c.strptime(k["fmt"], k["text"])
        mine = None if a.startswith("ERR") else tuple(int(x) for x in a.split()[:7])
        judge("strptime", k, theirs, mine, theirs == mine)

    convert = icu_calendars()
    if convert is not None:
        cases = calendar_cases(rng, 4 * n)
        answers = ours.run(["cal %s %d %d %d" % (k["kind"], k["y"], k["mon"], k["d"]) for k in cases])
        for k, a in zip(cases, answers):
            f = [int(x) for x in a.split()] if not a.startswith("ERR") else None
            if k["kind"] == "islamic" and (k["y"], k["mon"], k["d"]) < (622, 6, 18):
                # Before the first day of the Islamic calendar: refused.
                if f is None:
                    passed += 1
                else:
                    failures.append(("cal-range", k, None, f))
                continue
            theirs = convert(k["kind"], k["y"], k["mon"], k["d"])
            mine = None if f is None else (f[0], f[1], f[3])
            weekday = _weekday(k["y"], k["mon"], k["d"])
            # The conversion comes back to the same day and the weekday is the date's.
            sound = f is not None and f[6:9] == [k["y"], k["mon"], k["d"]] and f[4] == weekday
            if not sound:
                failures.append(("cal-roundtrip", k, theirs, f))
                continue
            if theirs != mine and k["kind"] == "hebrew" and theirs[0] < 12497:
                k["icu_off"] = convert.icu_off(theirs[0])
            judge("cal", k, theirs, mine, theirs == mine)

    for (fn, name), count in covered.items():
        print("deliberate %s/%s: %d cases" % (fn, name, count))
    if "--show" in sys.argv:
        for x in shown:
            print("COVERED", x)
    kinds = {}
    for fn, case, theirs, mine in failures:
        kinds[(fn, case.get("dir", case.get("fmt", "")))] = kinds.get((fn, case.get("dir", case.get("fmt", ""))), 0) + 1
    for kind, count in sorted(kinds.items()):
        print("DIFFERENT %s: %d cases" % (kind, count))
    for fn, case, theirs, mine in sorted(failures, key=lambda x: x[0])[:60]:
        print("DIFFERS %s %r: C %r, ours %r" % (fn, case, theirs, mine))
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
