#!/usr/bin/env python3
"""Writes seeded comma-separated test data: gen.py OUT MEGABYTES FIELDS [SEED].

Fields are 1 to 12 alphanumeric characters; lines end with LF.
"""
import random
import string
import sys

out, megabytes, fields = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
alnum = string.ascii_letters + string.digits
pool = ["".join(rng.choices(alnum, k=rng.randint(1, 12))) for _ in range(65536)]
target = megabytes * 1000 * 1000
with open(out, "w") as f:
    written = 0
    while written < target:
        lines = [",".join(rng.choices(pool, k=fields)) for _ in range(10000)]
        chunk = "\n".join(lines) + "\n"
        f.write(chunk)
        written += len(chunk)
