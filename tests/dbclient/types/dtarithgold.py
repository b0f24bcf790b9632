#!/usr/bin/env python3
"""Golden cases of DATETIME and INTERVAL arithmetic, worked out with Python's datetime:
a day-time INTERVAL moves a YEAR TO FRACTION(3) value by a timedelta, a year-month
INTERVAL moves its month and year and never clamps the day (a day the new month lacks
is an error), and the difference of two values is a DAY(9) TO FRACTION(3) interval.

Output lines (values as the ANSI text the client writes):
  addds DATETIME SIGN D H M S F RESULT     DATETIME + INTERVAL DAY(6) TO FRACTION(3)
  addym DATETIME SIGN Y M RESULT           DATETIME + INTERVAL YEAR(4) TO MONTH
  sub DATETIME DATETIME SIGN D H M S F     DATETIME - DATETIME
RESULT is the DATETIME text with '_' for the blank, or E<code>.

Usage: dtarithgold.py OUTFILE [COUNT]
"""
import calendar
import datetime
import random
import sys


def text(d):
    return "%04d-%02d-%02d_%02d:%02d:%02d.%03d" % (d.year, d.month, d.day, d.hour, d.minute, d.second,
                                                  d.microsecond // 1000)


def rand_dt(rng):
    y = rng.choice([rng.randint(1, 9999), rng.randint(1990, 2030), 9999, 1])
    m = rng.randint(1, 12)
    d = rng.randint(1, calendar.monthrange(y, m)[1])
    return datetime.datetime(y, m, d, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                             rng.randint(0, 999) * 1000)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(9134)
    lines = []
    for _ in range(count):
        a = rand_dt(rng)
        neg = rng.random() < 0.5
        days = rng.choice([rng.randint(0, 40), rng.randint(0, 999999), 0, 1])
        h, mi, s, f = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999)
        delta = datetime.timedelta(days=days, hours=h, minutes=mi, seconds=s, milliseconds=f)
        try:
            r = a - delta if neg else a + delta
            want = text(r)
        except OverflowError:
            want = "E-1204"
        lines.append("addds %s %s %d %d %d %d %d %s" % (text(a), "-" if neg else "+", days, h, mi, s, f, want))

        ys, ms = rng.choice([rng.randint(0, 30), rng.randint(0, 9999)]), rng.randint(0, 11)
        months = (a.year * 12 + a.month - 1) + (-1 if neg else 1) * (ys * 12 + ms)
        y, m = divmod(months, 12)
        m += 1
        if not 1 <= y <= 9999:
            want = "E-1267"
        elif a.day > calendar.monthrange(y, m)[1]:
            want = "E-1267"
        else:
            want = text(a.replace(year=y, month=m))
        lines.append("addym %s %s %d %d %s" % (text(a), "-" if neg else "+", ys, ms, want))

        b = rand_dt(rng)
        if rng.random() < 0.5:
            b = a + datetime.timedelta(seconds=rng.randint(-10 ** 7, 10 ** 7), milliseconds=rng.randint(0, 999)) \
                if datetime.datetime(2, 1, 1) < a < datetime.datetime(9998, 1, 1) else b
        d = a - b
        sign = "-" if d < datetime.timedelta(0) else "+"
        d = abs(d)
        lines.append("sub %s %s %s %d %d %d %d %d" % (text(a), text(b), sign, d.days, d.seconds // 3600,
                                                     d.seconds // 60 % 60, d.seconds % 60, d.microseconds // 1000))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
