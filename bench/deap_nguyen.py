#!/usr/bin/python3
"""DEAP (python3-deap) on the Nguyen benchmarks, as a peer to compare
symreg_quality with: the same operators (add, sub, mul, protected div, sin,
cos, exp, protected log, x), population, generations and chances; 20
training points drawn from each problem's range, success when R^2 exceeds
0.999 on 1,000 held-out points.

Usage: bench/deap_nguyen.py [first seed] [last seed] [population] [generations]
"""

import math
import multiprocessing
import operator
import random
import sys
import time

from deap import algorithms, base, creator, gp, tools

PROBLEMS = {
    "nguyen1": (lambda x: x**3 + x**2 + x, -1, 1),
    "nguyen2": (lambda x: x**4 + x**3 + x**2 + x, -1, 1),
    "nguyen3": (lambda x: x**5 + x**4 + x**3 + x**2 + x, -1, 1),
    "nguyen4": (lambda x: x**6 + x**5 + x**4 + x**3 + x**2 + x, -1, 1),
    "nguyen5": (lambda x: math.sin(x**2) * math.cos(x) - 1, -1, 1),
    "nguyen6": (lambda x: math.sin(x) + math.sin(x + x**2), -1, 1),
    "nguyen7": (lambda x: math.log(x + 1) + math.log(x**2 + 1), 0, 2),
    "nguyen8": (lambda x: math.sqrt(x), 0, 4),
}


def protected_div(a, b):
    return 1.0 if b == 0 else a / b


def protected_log(a):
    if a == 0:
        return 0.0
    return math.log(a) if a > 0 else math.nan


def protected_exp(a):
    try:
        return math.exp(a)
    except OverflowError:
        return math.inf


def protected(f):
    def call(*args):
        try:
            return f(*args)
        except (ValueError, OverflowError):
            return math.nan
    return call


def primitives():
    pset = gp.PrimitiveSet("MAIN", 1)
    pset.addPrimitive(protected(operator.add), 2, name="add")
    pset.addPrimitive(protected(operator.sub), 2, name="sub")
    pset.addPrimitive(protected(operator.mul), 2, name="mul")
    pset.addPrimitive(protected(protected_div), 2, name="div")
    pset.addPrimitive(protected(math.sin), 1, name="sin")
    pset.addPrimitive(protected(math.cos), 1, name="cos")
    pset.addPrimitive(protected(protected_exp), 1, name="exp")
    pset.addPrimitive(protected(protected_log), 1, name="log")
    pset.renameArguments(ARG0="x")
    return pset


creator.create("FitnessMin", base.Fitness, weights=(-1.0,))
creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessMin)


def r_squared(f, points, target):
    ys = [target(x) for x in points]
    mean = sum(ys) / len(ys)
    total = sum((y - mean) ** 2 for y in ys)
    residual = 0.0
    for x, y in zip(points, ys):
        value = f(x)
        if not math.isfinite(value) or abs(value) > 1e150:
            return -math.inf
        residual += (y - value) ** 2
    return 1 - residual / total


def run(problem, seed, population, generations):
    target, low, high = PROBLEMS[problem]
    rng = random.Random(seed)
    train = [rng.uniform(low, high) for _ in range(20)]
    held_out = [rng.uniform(low, high) for _ in range(1000)]
    random.seed(seed)
    pset = primitives()
    toolbox = base.Toolbox()
    toolbox.register("expr", gp.genHalfAndHalf, pset=pset, min_=2, max_=6)
    toolbox.register("individual", tools.initIterate, creator.Individual, toolbox.expr)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("compile", gp.compile, pset=pset)

    def error(individual):
        f = toolbox.compile(expr=individual)
        total = 0.0
        for x in train:
            value = f(x)
            diff = abs(target(x) - value) if math.isfinite(value) else math.inf
            total += diff if diff < 1e15 else 1e15
        return (total,)

    toolbox.register("evaluate", error)
    toolbox.register("select", tools.selTournament, tournsize=3)
    toolbox.register("mate", gp.cxOnePoint)
    toolbox.register("expr_mut", gp.genGrow, min_=1, max_=3)
    toolbox.register("mutate", gp.mutUniform, expr=toolbox.expr_mut, pset=pset)
    toolbox.decorate("mate", gp.staticLimit(key=operator.attrgetter("height"), max_value=17))
    toolbox.decorate("mutate", gp.staticLimit(key=operator.attrgetter("height"), max_value=17))
    pop = toolbox.population(n=population)
    hall = tools.HallOfFame(1)
    algorithms.eaSimple(pop, toolbox, cxpb=0.8, mutpb=0.1, ngen=generations, halloffame=hall, verbose=False)
    return r_squared(toolbox.compile(expr=hall[0]), held_out, target) > 0.999


def solve(job):
    problem, seed, population, generations = job
    start = time.time()
    return problem, run(problem, seed, population, generations), time.time() - start


def main():
    first = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    last = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    population = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    generations = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    jobs = [(problem, seed, population, generations) for problem in PROBLEMS for seed in range(first, last + 1)]
    # One run a process: DEAP is single-threaded.
    with multiprocessing.Pool() as pool:
        results = pool.map(solve, jobs)
    for problem in PROBLEMS:
        mine = [(solved, seconds) for name, solved, seconds in results if name == problem]
        print(f"{problem} deap: solved {sum(s for s, _ in mine)} of {len(mine)}, "
              f"{sum(t for _, t in mine) / len(mine):.2f} s a run", flush=True)


if __name__ == "__main__":
    main()
