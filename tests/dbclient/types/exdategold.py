#!/usr/bin/env python3
"""Golden cases of the evaluator's date and time functions, worked out with Python's
datetime: day 0 is 1899-12-31, the proleptic Gregorian calendar, WEEKDAY 0 Sunday.

Output lines:
  date Y M D DAY WEEKDAY          DAY/MONTH/YEAR, DATE and WEEKDAY of a DATE
  dt Y M D h m s DAY WEEKDAY      the same of a DATETIME YEAR TO SECOND; EXTEND to
                                  YEAR TO DAY gives the DATE of DAY
  mdy M D Y DAY|-                 MDY; "-" where the date does not exist
  ext Y M D DAY                   EXTEND of a DATE to YEAR TO SECOND: Y-M-D 00:00:00
  utc SECONDS Y M D h m s         seconds since the epoch as a DATETIME (in UTC)

Usage: exdategold.py OUTFILE [COUNT]
"""
import calendar
import datetime
import random
import sys

BASE = datetime.date(1899, 12, 31).toordinal()


def day_number(d):
    return d.toordinal() - BASE


def weekday(d):
    return d.isoweekday() % 7


def random_date(rng):
    return datetime.date.fromordinal(rng.randint(datetime.date(1, 1, 1).toordinal(),
                                                 datetime.date(9999, 12, 31).toordinal()))


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(41)
    lines = []
    edges = [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1899, 12, 31),
             datetime.date(1900, 2, 28), datetime.date(2000, 2, 29), datetime.date(1970, 1, 1)]
    for i in range(count):
        d = edges[i] if i < len(edges) else random_date(rng)
        lines.append("date %d %d %d %d %d" % (d.year, d.month, d.day, day_number(d), weekday(d)))
        lines.append("dt %d %d %d %d %d %d %d %d" % (d.year, d.month, d.day, rng.randint(0, 23),
                                                     rng.randint(0, 59), rng.randint(0, 59),
                                                     day_number(d), weekday(d)))
        lines.append("ext %d %d %d %d" % (d.year, d.month, d.day, day_number(d)))
        y, m = rng.randint(1, 9999), rng.randint(1, 12)
        dd = rng.randint(1, 31)
        if dd <= calendar.monthrange(y, m)[1]:
            lines.append("mdy %d %d %d %d" % (m, dd, y, day_number(datetime.date(y, m, dd))))
        else:
            lines.append("mdy %d %d %d -" % (m, dd, y))
        s = rng.randint(-2**31, 2**31 - 1)
        t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=s)
        lines.append("utc %d %d %d %d %d %d %d" % (s, t.year, t.month, t.day, t.hour, t.minute, t.second))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
