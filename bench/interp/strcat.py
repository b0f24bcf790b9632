"""String building: n concatenations of one character onto a growing string."""
import sys

n = int(sys.argv[1])
s = ""
i = 0
while i < n:
    s = s + "x"
    i += 1
print(len(s))
