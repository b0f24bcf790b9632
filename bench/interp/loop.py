"""Counted loop: sum of 0 .. n-1."""
import sys

n = int(sys.argv[1])
total = 0
i = 0
while i < n:
    total += i
    i += 1
print(total)
