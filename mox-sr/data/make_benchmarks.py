#!/usr/bin/env python3
"""Writes training and test tables of published symbolic-regression benchmarks.

Nguyen-1, -5 and -7 (Uy et al., 2011): 20 points drawn uniformly from the
published range, for training and, drawn again, for testing. Keijzer-6
(Keijzer, 2003): the harmonic number H(x) = sum_{i=1..x} 1/i, trained on
x = 1..50 and tested on x = 1..120. Each table has the columns x and y.

Usage: make_benchmarks.py OUT_DIR
"""

import math
import os
import random
import sys


def nguyen1(x):
    return x**3 + x**2 + x


def nguyen5(x):
    return math.sin(x**2) * math.cos(x) - 1


def nguyen7(x):
    return math.log(x + 1) + math.log(x**2 + 1)


def harmonic(x):
    return sum(1.0 / i for i in range(1, int(x) + 1))


def uniform(seed, low, high, count=20):
    draw = random.Random(seed)
    return [draw.uniform(low, high) for _ in range(count)]


# name: (function, training xs, test xs)
BENCHMARKS = {
    "nguyen1": (nguyen1, uniform(1, -1, 1), uniform(101, -1, 1)),
    "nguyen5": (nguyen5, uniform(5, -1, 1), uniform(105, -1, 1)),
    "nguyen7": (nguyen7, uniform(7, 0, 2), uniform(107, 0, 2)),
    "keijzer6": (harmonic, list(range(1, 51)), list(range(1, 121))),
}


def write_table(path, function, xs):
    with open(path + ".partial", "w", encoding="utf-8") as out:
        out.write("x,y\n")
        for x in xs:
            out.write(f"{x!r},{function(x)!r}\n")
    os.replace(path + ".partial", path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, (function, train, test) in BENCHMARKS.items():
        write_table(os.path.join(out_dir, name + "_train.csv"), function, train)
        write_table(os.path.join(out_dir, name + "_test.csv"), function, test)


if __name__ == "__main__":
    main()
