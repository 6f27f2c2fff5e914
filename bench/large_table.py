#!/usr/bin/env python3
"""Writes a large table for timing mox-sr: ROWS rows of FEATURES features
x0, x1, ... drawn uniformly from [-1, 1] and the target
y = x0 * x1 + sin(x2) + x3^2 - x4 / 2 + 0.01 * noise (the other features play
no part).

Usage: large_table.py ROWS FEATURES OUT.csv
Then, for instance: /usr/bin/time -v build/release/mox-sr/mox-sr fit OUT.csv --target y
"""

import math
import random
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    rows, features, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if features < 5:
        sys.exit("large_table.py: the target uses five features")
    draw = random.Random(1)
    with open(path, "w", encoding="utf-8") as out:
        out.write(",".join(f"x{i}" for i in range(features)) + ",y\n")
        for _ in range(rows):
            x = [draw.uniform(-1, 1) for _ in range(features)]
            y = x[0] * x[1] + math.sin(x[2]) + x[3] ** 2 - x[4] / 2 + 0.01 * draw.gauss(0, 1)
            out.write(",".join(f"{v:.6f}" for v in x) + f",{y:.6f}\n")


if __name__ == "__main__":
    main()
