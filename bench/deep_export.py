#!/usr/bin/env python3
"""The time and peak memory of mox-sr fit exporting one deep formula (given
by --seed-formula, in every language and in --out), for each mox-sr given,
alternating between them so that the machine's changing speed falls on all
alike. A formula of N levels: neg and sin alternating N times around x (which
no simplification shortens), and add and mul alternating, which fits the
128 KiB argument limit up to 16,000 levels.

Usage: bench/deep_export.py MOX_SR [MOX_SR...] [--levels N,N,...] [--repeat K]"""

import argparse
import os
import random
import subprocess
import tempfile
import time


def formulas(levels):
    chain = "x"
    for level in range(min(levels, 16000)):
        chain = f"({'mul' if level % 2 else 'add'} x {chain})"
    unary = "".join("(sin " if level % 2 else "(neg " for level in range(levels))
    return {f"neg/sin {levels}": ("add,neg,sin", unary + "x" + ")" * levels),
            f"add/mul {min(levels, 16000)}": ("add,mul", chain)}


def measure(mox_sr, folder, ops, formula):
    """(seconds, peak resident megabytes) of one fit."""
    out = tempfile.mkdtemp(dir=folder)
    start = time.monotonic()
    child = subprocess.Popen([mox_sr, "fit", os.path.join(folder, "t.csv"), "--target", "y", "--ops", ops,
                              "--seed-formula", formula, "--max-depth", "0", "--max-size", "0", "--population", "1",
                              "--tournament", "1", "--generations",
                              "1", "--quiet", "--out", out], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"{mox_sr} failed with status {status}")
    return seconds, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mox_sr", nargs="+")
    parser.add_argument("--levels", default="10000,20000")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        rows = random.Random(3)
        with open(os.path.join(folder, "t.csv"), "w") as table:
            table.write("x,y\n")
            for _ in range(50):
                x = rows.uniform(0.1, 1)
                table.write(f"{x},{x * x + x}\n")
        for levels in map(int, args.levels.split(",")):
            for name, (ops, formula) in formulas(levels).items():
                for _ in range(args.repeat):
                    for mox_sr in args.mox_sr:
                        seconds, megabytes = measure(mox_sr, folder, ops, formula)
                        print(f"{name:>16} levels  {mox_sr}: {seconds:7.2f} s, {megabytes:8.1f} MB peak")


if __name__ == "__main__":
    main()
