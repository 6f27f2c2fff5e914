#!/usr/bin/env python3
"""Writes tables of equations from the AI Feynman benchmark (Udrescu and
Tegmark, 2020): each variable drawn uniformly from [1, 5], as the benchmark
draws them, the target computed in double precision, and with a NAME_noisy
twin whose target has Gaussian noise of 1 % of its standard deviation.
Each table has ROWS rows (1,000 by default) and the column y for the target;
it prints "NAME FORMULA" for each.

Usage: feynman.py OUT_DIR [ROWS]
"""

import csv
import os
import random
import statistics
import sys

# name: (variables, function, the formula in mox-sr's prefix form)
EQUATIONS = {
    "I.14.3": (("m", "g", "z"), lambda m, g, z: m * g * z, "(mul m (mul g z))"),
    "I.34.8": (("q", "v", "B", "p"), lambda q, v, B, p: q * v * B / p, "(div (mul q (mul v B)) p)"),
    "I.39.22": (("n", "kb", "T", "V"), lambda n, kb, T, V: n * kb * T / V, "(div (mul n (mul kb T)) V)"),
    "I.43.31": (("mob", "kb", "T"), lambda mob, kb, T: mob * kb * T, "(mul mob (mul kb T))"),
    "II.38.3": (("Y", "A", "x", "d"), lambda Y, A, x, d: Y * A * x / d, "(div (mul Y (mul A x)) d)"),
    "III.7.38": (("mom", "B", "h"), lambda mom, B, h: 2 * mom * B / h, "(div (mul mom B) h)"),
}


def write(path, header, rows):
    with open(path + ".partial", "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)
    os.replace(path + ".partial", path)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 1000
    os.makedirs(out_dir, exist_ok=True)
    for index, (name, (variables, function, formula)) in enumerate(EQUATIONS.items()):
        draw = random.Random(1000 + index)
        xs = [[draw.uniform(1, 5) for _ in variables] for _ in range(count)]
        ys = [function(*x) for x in xs]
        spread = statistics.pstdev(ys)
        noisy = [y + draw.gauss(0, 0.01 * spread) for y in ys]
        header = list(variables) + ["y"]
        write(os.path.join(out_dir, name + ".csv"), header, [[repr(v) for v in x] + [repr(y)] for x, y in zip(xs, ys)])
        write(os.path.join(out_dir, name + "_noisy.csv"), header,
              [[repr(v) for v in x] + [repr(y)] for x, y in zip(xs, noisy)])
        print(name, formula)


if __name__ == "__main__":
    main()
