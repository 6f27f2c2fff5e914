#!/usr/bin/python3
"""mox-sr beside DEAP on the same tables, operators, population and generations.

Both search with tournaments of 5, crossover 0.8 and mutation 0.1, ramped
half-and-half trees of 2 to 6 levels, mutation subtrees of 2 to 4 levels,
literals from [-2, 2] and the same fitness: the mean squared error after
linear scaling. DEAP keeps its best in a hall of fame and, as its examples
do, limits trees to height 17; it evaluates each tree over all rows at once
with numpy, on one core. mox-sr runs on every core and on one.

Usage: bench/deap_compare.py BUILD_DIR [SEEDS] (from the repository root,
after building the release preset; needs python3-deap and python3-numpy).
Prints a Markdown table: per table the median test R2 over the seeds and
the mean wall time of a run.
"""

import csv
import json
import math
import operator
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
from deap import algorithms, base, creator, gp, tools

POPULATION = 1000
GENERATIONS = 40
OPS = "add,sub,mul,div,sin,cos,exp,log"


def protected_div(a, b):
    with numpy.errstate(all="ignore"):
        return numpy.where(b == 0, 1.0, a / numpy.where(b == 0, 1.0, b))


def protected_log(a):
    with numpy.errstate(all="ignore"):
        return numpy.where(a == 0, 0.0, numpy.log(numpy.where(a == 0, 1.0, a)))


def exp(a):
    with numpy.errstate(all="ignore"):
        return numpy.exp(a)


def read_table(path):
    with open(path, newline="") as table:
        rows = list(csv.reader(table))
    header, values = rows[0], numpy.array([[float(v) for v in r] for r in rows[1:]])
    target = header.index("y") if "y" in header else header.index("target")
    features = [i for i in range(len(header)) if i != target]
    return [header[i] for i in features], values[:, features], values[:, target]


def scaled_mse(f, y):
    """The mean squared error of y against the best a + b f, with a and b."""
    if not numpy.all(numpy.isfinite(f)):
        return math.inf, 0.0, 0.0
    with numpy.errstate(all="ignore"):
        df = f - f.mean()
        sxx = float(df @ df)
        b = float(df @ (y - y.mean())) / sxx if sxx > 0 else 0.0
        a = float(y.mean()) - b * float(f.mean())
        mse = float(numpy.mean((y - (a + b * f)) ** 2))
    return (mse if math.isfinite(mse) and math.isfinite(b) else math.inf), a, b


def deap_run(train, test, seed):
    names, x, y = train
    _, test_x, test_y = test
    random.seed(seed)
    pset = gp.PrimitiveSet("MAIN", len(names))
    for function, arity in ((numpy.add, 2), (numpy.subtract, 2), (numpy.multiply, 2), (protected_div, 2),
                            (numpy.sin, 1), (numpy.cos, 1), (exp, 1), (protected_log, 1)):
        pset.addPrimitive(function, arity)
    pset.addEphemeralConstant(f"lit{seed}{id(train)}", lambda: random.uniform(-2, 2))
    if not hasattr(creator, "FitnessMin"):
        creator.create("FitnessMin", base.Fitness, weights=(-1.0,))
        creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessMin)
    toolbox = base.Toolbox()
    toolbox.register("expr", gp.genHalfAndHalf, pset=pset, min_=1, max_=5)
    toolbox.register("individual", tools.initIterate, creator.Individual, toolbox.expr)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    columns = [x[:, i] for i in range(x.shape[1])]
    test_columns = [test_x[:, i] for i in range(test_x.shape[1])]

    def values(individual, data):
        with numpy.errstate(all="ignore"):
            f = gp.compile(individual, pset)(*data)
        return numpy.broadcast_to(numpy.asarray(f, dtype=float), data[0].shape)

    toolbox.register("evaluate", lambda ind: (scaled_mse(values(ind, columns), y)[0],))
    toolbox.register("select", tools.selTournament, tournsize=5)
    toolbox.register("mate", gp.cxOnePoint)
    toolbox.register("expr_mut", gp.genHalfAndHalf, min_=1, max_=3)
    toolbox.register("mutate", gp.mutUniform, expr=toolbox.expr_mut, pset=pset)
    for name in ("mate", "mutate"):
        toolbox.decorate(name, gp.staticLimit(key=operator.attrgetter("height"), max_value=17))
    hall = tools.HallOfFame(1)
    start = time.perf_counter()
    algorithms.eaSimple(toolbox.population(POPULATION), toolbox, 0.8, 0.1, GENERATIONS, halloffame=hall,
                        verbose=False)
    seconds = time.perf_counter() - start
    _, a, b = scaled_mse(values(hall[0], columns), y)
    with numpy.errstate(all="ignore"):
        predicted = a + b * values(hall[0], test_columns)
    return r2(predicted, test_y), seconds


def r2(predicted, actual):
    if not numpy.all(numpy.isfinite(predicted)):
        return -math.inf
    return 1 - float(numpy.sum((actual - predicted) ** 2)) / float(numpy.sum((actual - actual.mean()) ** 2))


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
            train, test = read_table(train_file), read_table(test_file)
            mox = [mox_run(mox_sr, train_file, test_file, target, s, 0, folder) for s in seeds]
            mox_one = [mox_run(mox_sr, train_file, test_file, target, s, 1, folder) for s in seeds]
            deap = [deap_run(train, test, s) for s in seeds]
            print(f"| {name} | {statistics.median(r for r, _ in mox):.4f} | "
                  f"{statistics.mean(t for _, t in mox):.2f} | {statistics.mean(t for _, t in mox_one):.2f} | "
                  f"{statistics.median(r for r, _ in deap):.4f} | {statistics.mean(t for _, t in deap):.2f} |",
                  flush=True)


if __name__ == "__main__":
    main()
