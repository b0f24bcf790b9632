"""Start-up: nothing but reading the argument, as the other programs do."""
import sys

n = int(sys.argv[1])
print(n)
