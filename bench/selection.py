#!/usr/bin/env python3
"""What mox-sr fit hands over, table by table: the saved model's size and test
R2 over seeds, and for the Feynman tables how many seeds saved the exact
formula (test R2 of at least 0.999999, or 0.999 on the noisy tables, at no
more nodes than the formula).

The tables are the Feynman tables of mox-sr/data/feynman.py and the real
tables of mox-sr/data/real_tables.py. The tuning set (noisy Feynman tables,
airquality, LifeCycleSavings, rock, cars, engel, longley) is where the model
selection's settings were chosen; the report set (I.14.3 and the other
noise-free Feynman tables, trees, attitude, swiss, mtcars, ccard, stackloss,
diabetes, boston) is where they are reported. Also counts the runs whose test
R2 is not a number, and with --exports checks model.py and model.c against
predict on every row.

Usage: selection.py MOX_SR SOURCE_DIR [--set tuning|report|nan] [--seeds N]
                    [--exports] [-- extra fit options]
"""

import argparse
import csv
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TUNING = ["I.34.8_noisy", "I.39.22_noisy", "I.43.31_noisy", "II.38.3_noisy", "airquality", "LifeCycleSavings",
          "rock", "cars", "engel", "longley", "quakes", "faithful", "women", "pressure", "USJudgeRatings", "freeny",
          "hills", "cpus", "scotland", "statecrime", "copper", "committee"]
REPORT = ["I.14.3", "I.34.8", "I.39.22", "I.43.31", "II.38.3", "III.7.38", "trees", "attitude", "swiss", "mtcars",
          "ccard", "stackloss", "diabetes", "boston"]
# Ten tables for the count of non-finite test measures.
NAN = ["trees", "attitude", "swiss", "mtcars", "ccard", "stackloss", "diabetes", "boston", "engel", "longley"]


def make_tables(source, folder):
    """{table: (path, target, exact size or None)}."""
    data = os.path.join(source, "mox-sr", "data")
    tables = {}
    listed = subprocess.run([sys.executable, os.path.join(data, "feynman.py"), folder], check=True,
                            capture_output=True, text=True).stdout
    for line in listed.splitlines():
        name, formula = line.split(" ", 1)
        size = len(formula.replace("(", " ").replace(")", " ").split())
        tables[name] = (os.path.join(folder, name + ".csv"), "y", size)
        tables[name + "_noisy"] = (os.path.join(folder, name + "_noisy.csv"), "y", size)
    listed = subprocess.run([sys.executable, os.path.join(data, "real_tables.py"), folder], check=True,
                            capture_output=True, text=True).stdout
    for line in listed.splitlines():
        name, target = line.split()
        tables[name] = (os.path.join(folder, name + ".csv"), target, None)
    diabetes = os.path.join(folder, "diabetes.csv")
    if subprocess.run([os.path.join(data, "diabetes_csv.sh"), diabetes], capture_output=True).returncode == 0:
        tables["diabetes"] = (diabetes, "target", None)
    return tables


def fit(mox_sr, path, target, seed, out, extra):
    subprocess.run([mox_sr, "fit", path, "--target", target, "--seed", str(seed), "--quiet", "--out", out, *extra],
                   check=True, capture_output=True, text=True)
    with open(os.path.join(out, "run.json")) as run_file:
        return json.load(run_file)


def check_exports(mox_sr, source, out, path, folder):
    """The largest relative difference of model.py from predict over the rows of
    `path`, and the rows where model.c differs from predict in any bit."""
    predicted = subprocess.run([mox_sr, "predict", os.path.join(out, "model.json"), path], check=True,
                               capture_output=True, text=True).stdout.split()[1:]
    values = [float(v) for v in predicted]
    with open(os.path.join(out, "model.json")) as model_file:
        features = json.load(model_file)["features"]
    with open(path, newline="") as table:
        rows = [[float(r[f]) for f in features] for r in csv.DictReader(table)]
    namespace = {}
    with open(os.path.join(out, "model.py")) as model_py:
        exec(model_py.read(), namespace)
    worst = 0.0
    for x, value in zip(rows, values):
        got = namespace["model"](x)
        if got != value:
            worst = max(worst, abs(got - value) / max(abs(value), 1e-300))
    driver = os.path.join(source, "tests", "mox-sr", "model_driver.c")
    program = os.path.join(folder, "model")
    subprocess.run(["cc", "-std=c99", "-O2", "-ffp-contract=off", os.path.join(out, "model.c"), driver, "-o", program,
                    "-lsleef", "-lm"], check=True)
    lines = "".join(",".join(repr(v) for v in x) + "\n" for x in rows)
    c_values = [float.fromhex(v) for v in subprocess.run([program], input=lines, capture_output=True, text=True,
                                                         check=True).stdout.split()]
    differing = sum(1 for a, b in zip(c_values, values) if a != b and not (math.isnan(a) and math.isnan(b)))
    return worst, differing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mox_sr")
    parser.add_argument("source")
    parser.add_argument("--set", choices=["tuning", "report", "nan"], default="report")
    parser.add_argument("--tables", help="comma-separated tables in place of --set")
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--exports", action="store_true")
    args, extra = parser.parse_known_args()
    args.extra = [a for a in extra if a != "--"]
    names = args.tables.split(",") if args.tables else {"tuning": TUNING, "report": REPORT, "nan": NAN}[args.set]
    print(f"# mox-sr fit {' '.join(args.extra)} over seeds 1 to {args.seeds}")
    print(f"{'table':18} {'rows':>5} {'exact':>6} {'median size':>11} {'median test R2':>14} {'min test R2':>11}"
          f" {'NaN R2':>6}" + (f" {'py rel':>8} {'C rows':>6}" if args.exports else ""))
    with tempfile.TemporaryDirectory(prefix="mox-sr-selection-") as folder:
        tables = make_tables(args.source, folder)
        for name in names:
            if name not in tables:
                print(f"{name}: missing", file=sys.stderr)
                continue
            path, target, exact_size = tables[name]
            sizes, r2s, exact, nans = [], [], 0, 0
            worst_py, c_rows = 0.0, 0
            for seed in range(1, args.seeds + 1):
                out = os.path.join(folder, f"out-{name}-{seed}")
                run = fit(args.mox_sr, path, target, seed, out, args.extra)
                size = run["result"]["model"]["size"]
                r2 = run["result"]["test"]["r2"]
                sizes.append(size)
                if r2 is None or (isinstance(r2, float) and math.isnan(r2)):
                    nans += 1
                    r2 = -math.inf
                r2s.append(r2)
                if exact_size is not None and r2 >= (0.999 if "noisy" in name else 0.999999) and size <= exact_size:
                    exact += 1
                if args.exports:
                    py, c = check_exports(args.mox_sr, args.source, out, path, folder)
                    worst_py = max(worst_py, py)
                    c_rows += c
                shutil.rmtree(out)
            rows = sum(1 for _ in open(path)) - 1
            exact_text = f"{exact}/{args.seeds}" if exact_size is not None else "-"
            print(f"{name:18} {rows:5} {exact_text:>6} {statistics.median(sizes):11} "
                  f"{statistics.median(r2s):14.6g} {min(r2s):11.4g} {nans:6}" +
                  (f" {worst_py:8.2g} {c_rows:6}" if args.exports else ""), flush=True)


if __name__ == "__main__":
    main()
