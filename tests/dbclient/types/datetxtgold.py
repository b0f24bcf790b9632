#!/usr/bin/env python3
"""Golden cases of DATE text, worked out with Python's datetime: day 0 is 1899-12-31.

Output lines:
  fmt DBDATE DAY TEXT       rdatestr of the day under DBDATE
  parse DBDATE DAY TEXT     rstrdate of TEXT under DBDATE gives DAY
  letters LETTERS DAY TEXT  rfmtdate of the day by the kit's letters ('_' stands for a blank)
  defmt LETTERS DAY TEXT    rdefmtdate of TEXT by the letters gives DAY

Usage: datetxtgold.py OUTFILE [COUNT]
"""
import datetime
import random
import sys

BASE = datetime.date(1899, 12, 31).toordinal()
ABMON = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ABDAY = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]

# DBDATE: (field order, year digits, separator)
DBDATES = {
    "MDY4/": ("mdy", 4, "/"), "DMY4-": ("dmy", 4, "-"), "Y4MD.": ("ymd", 4, "."),
    "DMY2/": ("dmy", 2, "/"), "MDY40": ("mdy", 4, ""), "Y2MD-": ("ymd", 2, "-"),
    "Y4DM/": ("ydm", 4, "/"),
}


def fields(d, order, ydigits):
    parts = {"m": "%02d" % d.month, "d": "%02d" % d.day,
             "y": "%04d" % d.year if ydigits == 4 else "%02d" % (d.year % 100)}
    return [parts[c] for c in order]


def letters_text(d, letters):
    out, i = "", 0
    while i < len(letters):
        rest = letters[i:].lower()
        if rest.startswith("yyyy"):
            out += "%04d" % d.year; i += 4
        elif rest.startswith("yy"):
            out += "%02d" % (d.year % 100); i += 2
        elif rest.startswith("mmm"):
            out += ABMON[d.month - 1]; i += 3
        elif rest.startswith("mm"):
            out += "%02d" % d.month; i += 2
        elif rest.startswith("ddd"):
            out += ABDAY[d.weekday()]; i += 3
        elif rest.startswith("dd"):
            out += "%02d" % d.day; i += 2
        else:
            out += letters[i]; i += 1
    return out


LETTERS = ["mm/dd/yyyy", "dd-mm-yyyy", "yyyy.mm.dd", "mmm._dd,_yyyy", "ddd_mmm_dd_yyyy", "dd/mm/yy",
           "yyyymmdd", "(dd)mm:yyyy"]


def main():
    out = open(sys.argv[1], "w")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rnd = random.Random(4177)
    for _ in range(count):
        # years of four digits (1000-9999) so that every text reads back unambiguously
        day = rnd.randint(datetime.date(1000, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal())
        d = datetime.date.fromordinal(day)
        n = day - BASE
        db = rnd.choice(list(DBDATES))
        order, yd, sep = DBDATES[db]
        f = fields(d, order, yd)
        out.write("fmt %s %d %s\n" % (db, n, sep.join(f)))
        if yd == 4:
            # the separators the reader accepts: the layout's own, another one, blanks, none
            s = rnd.choice(["/", "-", ".", ",", "_"])
            text = s.join(f) if s != "_" else "_".join(f)
            if rnd.random() < 0.3 and order != "mdy" or sep == "":
                text = "".join(f)
            out.write("parse %s %d %s\n" % (db, n, text))
            if order[0] == "m" and rnd.random() < 0.3:
                name = ABMON[d.month - 1] if rnd.random() < 0.5 else datetime.date(2000, d.month, 1).strftime("%B").upper()
                out.write("parse %s %d %s_%02d_%04d\n" % (db, n, name, d.day, d.year))
        lt = rnd.choice(LETTERS)
        out.write("letters %s %d %s\n" % (lt, n, letters_text(d, lt).replace(" ", "_")))
        if "mmm" not in lt and "ddd" not in lt and "yy" in lt and "yyyy" in lt:
            out.write("defmt %s %d %s\n" % (lt, n, letters_text(d, lt).replace(" ", "_")))
    out.close()


if __name__ == "__main__":
    main()
