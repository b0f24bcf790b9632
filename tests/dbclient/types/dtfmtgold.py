#!/usr/bin/env python3
"""Golden cases of DATETIME text by locale formats, worked out with Python's datetime
(strftime in the C locale: English names, AM and PM).

Output lines (blanks written as '_'):
  dt FORMAT Y M D H MI S US TEXT   dttofmtasc of YEAR TO FRACTION(5) by FORMAT gives TEXT;
                                   dtcvfmtasc of TEXT reads back the fields FORMAT holds

Usage: dtfmtgold.py OUTFILE [COUNT]
"""
import datetime
import random
import sys

FORMATS = ["%Y-%m-%d %H:%M:%S", "%a %d %b %Y %I:%M:%S %p", "%d/%m/%Y %H.%M", "%A %B %e %Y", "%Y%m%d%H%M%S",
           "%b %d %Y %H:%M:%S%F3", "day %j of %Y"]


def main():
    out = open(sys.argv[1], "w")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rnd = random.Random(9137)
    lo = datetime.datetime(1000, 1, 1).timestamp()
    for _ in range(count):
        d = datetime.datetime(rnd.randint(1000, 9999), rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 23),
                              rnd.randint(0, 59), rnd.randint(0, 59), rnd.randint(0, 99999) * 10)
        f = rnd.choice(FORMATS)
        text = d.strftime(f.replace("%F3", "%f")[:]) if "%F3" not in f else d.strftime(f.replace("%F3", "")) + ".%03d" % (d.microsecond // 1000)
        if "%Y" in f and d.year < 1000:
            continue
        out.write("dt %s %d %d %d %d %d %d %d %s\n" % (f.replace(" ", "_"), d.year, d.month, d.day, d.hour, d.minute,
                                                      d.second, d.microsecond, text.replace(" ", "_")))
    out.close()


if __name__ == "__main__":
    main()
