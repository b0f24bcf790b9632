#!/usr/bin/env python3
"""Golden cases of DATE day numbers and the century rule, worked out with Python's
datetime: day 0 is 1899-12-31, the proleptic Gregorian calendar from 0001-01-01 (day
-693594) to 9999-12-31 (day 2958464).

Output lines:
  jul DAY M D Y CODE        rjulmdy (M D Y all 0 with -1210 outside the range)
  mdy M D Y DAY CODE        rmdyjul (DAY "-" on failure; year, then month, then day checked)
  dow DAY W                 rdayofweek, 0 Sunday
  cent TODAY RULE M D YIC C getcentury with today fixed (TODAY as YYYY-MM-DD)

Usage: dategold.py OUTFILE [COUNT]
"""
import calendar
import datetime
import random
import sys

BASE = datetime.date(1899, 12, 31).toordinal()
FIRST, LAST = -693594, 2958464


def jul(day):
    if FIRST <= day <= LAST:
        d = datetime.date.fromordinal(day + BASE)
        return "%d %d %d 0" % (d.month, d.day, d.year)
    return "0 0 0 -1210"


def mdy(m, d, y):
    if not 1 <= y <= 9999:
        return "- -1204"
    if not 1 <= m <= 12:
        return "- -1205"
    if not 1 <= d <= calendar.monthrange(y, m)[1]:
        return "- -1206"
    return "%d 0" % (datetime.date(y, m, d).toordinal() - BASE)


def candidate(century, m, d, yic):
    year = century * 100 + yic
    if m == 2 and d == 29 and not calendar.isleap(year):
        return datetime.date(year, 3, 1)
    return datetime.date(year, m, d)


def century(today, rule, m, d, yic):
    cur = today.year // 100
    if rule == "P":
        return cur if candidate(cur, m, d, yic) < today else cur - 1
    if rule == "F":
        return cur if candidate(cur, m, d, yic) > today else cur + 1
    if rule == "C":
        dist = lambda c: abs((candidate(c, m, d, yic) - today).days)
        best = cur - 1 if dist(cur - 1) <= dist(cur) else cur
        return cur + 1 if dist(cur + 1) <= dist(best) else best
    return cur


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(9131)
    lines = []
    edges = [FIRST, FIRST - 1, LAST, LAST + 1, 0, 1, -1, 36584, 59, 60, 61, -2147483647]
    for i in range(count):
        day = edges[i] if i < len(edges) else rng.choice(
            [rng.randint(FIRST - 10, LAST + 10), rng.randint(-1000, 50000)])
        lines.append("jul %d %s" % (day, jul(day)))
        if FIRST <= day <= LAST:
            w = datetime.date.fromordinal(day + BASE).isoweekday() % 7
            lines.append("dow %d %d" % (day, w))
        m, d, y = rng.randint(0, 13), rng.randint(0, 32), rng.choice(
            [rng.randint(0, 10000), rng.choice([1900, 2000, 2100, 2400, 1, 9999, 1600])])
        if (m, d, y) != (0, 0, 0):
            lines.append("mdy %d %d %d %s" % (m, d, y, mdy(m, d, y)))
        today = datetime.date(rng.randint(1950, 2080), rng.randint(1, 12), 1)
        today = today.replace(day=rng.randint(1, calendar.monthrange(today.year, today.month)[1]))
        rule = rng.choice("PFCR")
        if rng.random() < 0.3:
            m, d, yic = today.month, today.day, today.year % 100  # today's own date
        else:
            m = rng.randint(1, 12)
            d = rng.randint(1, 29 if m == 2 else calendar.monthrange(2001, m)[1])
            yic = rng.randint(0, 99)
        lines.append("cent %s %s %d %d %d %d" % (today.isoformat(), rule, m, d, yic,
                                                  century(today, rule, m, d, yic)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
