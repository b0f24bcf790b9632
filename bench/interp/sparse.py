"""Sparse keys: n integer keys i * 2003 inserted (value i), then each looked up once."""
import sys

n = int(sys.argv[1])
t = {}
i = 0
while i < n:
    t[i * 2003] = i
    i += 1
total = 0
i = 0
while i < n:
    total += t[i * 2003]
    i += 1
print(total)
