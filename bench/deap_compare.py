#!/usr/bin/python3
"""mox-sr beside DEAP on the same tables, operators, population and generations.

Both search with tournaments of 5, crossover 0.8 and mutation 0.1, ramped
half-and-half trees of 2 to 6 levels, mutation subtrees of 2 to 4 levels,
literals from [-2, 2] and the same fitness: the mean squared error after
linear scaling. DEAP keeps its best in a hall of fame and, as its examples
do, limits trees to height 17; it evaluates each tree over all rows at once
with numpy, on one core. mox-sr runs on every core and on one.

Usage: bench/deap_compare.py BUILD_DIR [SEEDS] (from the repository root,
after building the release preset; needs python3-deap, python3-numpy and python3-sympy).
Prints a Markdown table: per table the median test R2 over the seeds and
the mean wall time of a run.
"""

import csv
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from srbench import deap_fit

POPULATION = 1000
GENERATIONS = 40
OPS = "add,sub,mul,div,sin,cos,exp,log"


def mox_run(mox_sr, train_file, test_file, target, seed, threads, folder):
    out = os.path.join(folder, "out")
    start = time.perf_counter()
    subprocess.run([mox_sr, "fit", train_file, "--test", test_file, "--target", target, "--seed", str(seed),
                    "--population", str(POPULATION), "--generations", str(GENERATIONS), "--ops", OPS, "--threads",
                    str(threads), "--quiet", "--out", out], check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(os.path.join(out, "run.json")) as run_file:
        test_r2 = json.load(run_file)["result"]["test"]["r2"]
    return (test_r2 if test_r2 is not None else -math.inf), seconds


def tables(folder):
    """(name, training file, test file, target) for each table."""
    subprocess.run([sys.executable, "mox-sr/data/make_benchmarks.py", folder], check=True)
    out = [(name, os.path.join(folder, name + "_train.csv"), os.path.join(folder, name + "_test.csv"), "y")
           for name in ("nguyen1", "nguyen5", "nguyen7", "keijzer6")]
    diabetes = os.path.join(folder, "diabetes.csv")
    subprocess.run(["mox-sr/data/diabetes_csv.sh", diabetes], check=True)
    with open(diabetes, newline="") as table:
        rows = list(csv.reader(table))
    for name, part in (("diabetes_train.csv", rows[1:332]), ("diabetes_test.csv", rows[332:])):
        with open(os.path.join(folder, name), "w", newline="") as out_file:
            csv.writer(out_file).writerows([rows[0]] + part)
    out.append(("diabetes", os.path.join(folder, "diabetes_train.csv"), os.path.join(folder, "diabetes_test.csv"),
                "target"))
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    mox_sr = os.path.join(sys.argv[1], "mox-sr", "mox-sr")
    seeds = [int(s) for s in sys.argv[2].split(",")] if len(sys.argv) > 2 else [1, 2, 3]
    print(f"population {POPULATION}, generations {GENERATIONS}, operators {OPS}, seeds {seeds}, "
          f"{os.cpu_count()} cores\n")
    print("| table | mox-sr test R2 | mox-sr s (all cores) | mox-sr s (1 core) | DEAP test R2 | DEAP s |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name, train_file, test_file, target in tables(folder):
            mox = [mox_run(mox_sr, train_file, test_file, target, s, 0, folder) for s in seeds]
            mox_one = [mox_run(mox_sr, train_file, test_file, target, s, 1, folder) for s in seeds]
            deap = [deap_fit(f"deap {POPULATION} {GENERATIONS} {OPS}", train_file, test_file, s)[::4] for s in seeds]
            print(f"| {name} | {statistics.median(r for r, _ in mox):.4f} | "
                  f"{statistics.mean(t for _, t in mox):.2f} | {statistics.mean(t for _, t in mox_one):.2f} | "
                  f"{statistics.median(r for r, _ in deap):.4f} | {statistics.mean(t for _, t in deap):.2f} |",
                  flush=True)


if __name__ == "__main__":
    main()
