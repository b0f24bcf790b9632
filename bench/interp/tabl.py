"""Table insert and lookup: n integer keys inserted, then each looked up once."""
import sys

n = int(sys.argv[1])
t = {}
i = 0
while i < n:
    t[i] = i
    i += 1
total = 0
i = 0
while i < n:
    total += t[i]
    i += 1
print(total)
