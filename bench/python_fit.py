#!/usr/bin/env python3
"""What a fit costs through the Python package beside the command line, on the
same work: the diabetes table that python3-sklearn ships (every row fitted,
--test-fraction 0), the default options, every core, the same seed.

Runs the two in turn, ROUNDS times each (alternating, since the machine's
speed drifts), and prints the median wall and CPU time of each and their
ratio. The command line's figures are those of its whole process (reading the
CSV file, printing the report); the package's those of fit() alone, in this
process, with the table already in memory. A last run of the command line
with --out checks that both made the same model.

Usage: python3 bench/python_fit.py [MOX_SR [ROUNDS]]
  MOX_SR  the mox-sr program (default: the one the package's build made,
          build/python/mox-sr/mox-sr); run this script with the interpreter
          that has moxsr installed.
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from sklearn.datasets import load_diabetes

from moxsr import SymbolicRegressor

ROOT = Path(__file__).resolve().parents[1]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def command_line(program, data, *more):
    cpu, wall = children_cpu(), time.perf_counter()
    subprocess.run([program, "fit", data, "--target", "target", "--test-fraction", "0", "--quiet", *more], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - wall, children_cpu() - cpu


def package(X, y):
    cpu, wall = time.process_time(), time.perf_counter()
    model = SymbolicRegressor(random_state=1).fit(X, y)
    return time.perf_counter() - wall, time.process_time() - cpu, model


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "python" / "mox-sr" / "mox-sr")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "diabetes.csv")
        subprocess.run([str(ROOT / "mox-sr" / "data" / "diabetes_csv.sh"), data], check=True)
        table = load_diabetes(as_frame=True, scaled=False)
        X, y = table.data, table.target
        cli, python = [], []
        for _ in range(rounds):
            cli.append(command_line(program, data))
            wall, cpu, model = package(X, y)
            python.append((wall, cpu))
        # Once more with --out, for its model.json.
        command_line(program, data, "--out", os.path.join(folder, "fit"))
        with open(os.path.join(folder, "fit", "model.json")) as saved:
            same = json.load(saved) == json.loads(model._models.json())
    print(f"diabetes, default options, every core ({os.cpu_count()}), {rounds} rounds each, alternating; medians:")
    for name, runs in (("mox-sr fit (whole process)", cli), ("SymbolicRegressor.fit", python)):
        print(f"  {name:28} {statistics.median(r[0] for r in runs):.3f} s wall, "
              f"{statistics.median(r[1] for r in runs):.3f} s CPU")
    wall_ratio = statistics.median(p[0] for p in python) / statistics.median(c[0] for c in cli)
    cpu_ratio = statistics.median(p[1] for p in python) / statistics.median(c[1] for c in cli)
    print(f"  package / command line: {wall_ratio:.3f} wall, {cpu_ratio:.3f} CPU; the same model: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
