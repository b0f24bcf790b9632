#!/usr/bin/env python3
"""Python's decimal module (its C implementation) on the operands of dec_bench: prints
operations per second for one of add, mul, div, text (parse and print) over the
operand file, repeated until about half a second of CPU time has passed (CPU time, as the C++ rows count it).

Usage: dec_bench.py OP OPERAND_FILE
"""
import decimal
import sys
import time
from decimal import Decimal


def main():
    op, path = sys.argv[1], sys.argv[2]
    ctx = decimal.Context(prec=32, rounding=decimal.ROUND_HALF_UP)
    decimal.setcontext(ctx)
    texts = [line.strip() for line in open(path) if line.strip()]
    vals = [Decimal(t) for t in texts]
    pairs = list(zip(vals, vals[1:] + vals[:1]))
    n = 0
    start = time.process_time()
    while True:
        if op == "add":
            for a, b in pairs:
                a + b
        elif op == "mul":
            for a, b in pairs:
                a * b
        elif op == "div":
            for a, b in pairs:
                a / b
        else:
            for t in texts:
                format(Decimal(t), ".4f")
        n += len(pairs)
        el = time.process_time() - start
        if el > 0.5:
            break
    print("%.0f" % (n / el))


if __name__ == "__main__":
    main()
