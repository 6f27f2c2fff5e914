#!/usr/bin/python3
"""SRBench's measures (La Cava et al., 2021) for mox-sr and DEAP on the same
splits: published AI Feynman equations and real tables that Debian packages
ship.

Ground truth: each equation of the AI Feynman benchmark (Udrescu and Tegmark,
2020) below, with its published variable ranges, 10,000 rows drawn uniformly
for each seed, three quarters to train on and a quarter to test on. At noise
N the training targets get Gaussian noise of N times their root mean square,
as SRBench adds it; the test targets are exact. A run is a symbolic solution
when its model, its literals rounded to three decimals, equals the equation
up to constants (the truth is a + b * model for constant a and b, b not 0,
shown with SymPy) and an accuracy solution when its test R2 exceeds 0.999.

Black box: real tables of R's datasets, statsmodels and scikit-learn (those of
mox-sr/data/real_tables.py and diabetes), split three to one by the seed.

Large: 100,000 rows of y = 2 x0 x1 + sin(x2) - 0.5 x3^2 (x from [-2, 2]; for
the tuning set, y = x0 x1 + sin(x2) + x3^2 - 0.5 x4 of five features), with
Gaussian noise of 1 % of y's deviation on the training rows.

The tuning set is where settings are chosen; the report set is what is
reported, and is never tuned on.

Each --run is LABEL=COMMAND: a mox-sr binary and its fit options
("after=build/release/mox-sr/mox-sr --ops add,sub"), or "deap" with DEAP's
population, generations and operators ("deap=deap 1000 40 add,sub,mul,div"),
or "sklearn" with one of scikit-learn's learners as a reference that is no
formula ("ridge=sklearn ridge": ols, ridge with its penalty chosen by
cross-validation, rf, a random forest of 200 trees, or gbm, gradient
boosting), whose size is shown as "-".
mox-sr runs on one thread (--threads 1) unless the command says otherwise, so
that --jobs runs share the machine; the time is the run's CPU time (user and
system). Results go to --results (JSON lines) as they come, and a run already
there is not run again, so an interrupted study goes on where it stopped and
the tables can be printed again from it alone (no --run: every label in it).

Usage: bench/srbench.py --run LABEL=COMMAND [--run ...] [--set tuning|report]
                        [--part truth|real|large] [--seeds 1-10] [--jobs 8]
                        [--results FILE] [--problems A,B]
(from the repository root; needs python3-numpy, python3-sympy, python3-deap,
and r-base-core, python3-statsmodels and python3-sklearn for the real tables).
"""

import argparse
import csv
import hashlib
import json
import keyword
import math
import multiprocessing
import operator
import os
import random
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
import sympy

# name: (the equation in SymPy's syntax, {variable: (low, high)}), as the
# benchmark publishes them.
FEYNMAN = {
    "I.6.2": ("exp(-(theta/sigma)**2/2)/(sqrt(2*pi)*sigma)", {"sigma": (1, 3), "theta": (1, 3)}),
    "I.6.2a": ("exp(-theta**2/2)/sqrt(2*pi)", {"theta": (1, 3)}),
    "I.8.14": ("sqrt((x2-x1)**2+(y2-y1)**2)", {"x1": (1, 5), "x2": (1, 5), "y1": (1, 5), "y2": (1, 5)}),
    "I.10.7": ("m_0/sqrt(1-v**2/c**2)", {"m_0": (1, 5), "v": (1, 2), "c": (3, 10)}),
    "I.11.19": ("x1*y1+x2*y2+x3*y3", {n: (1, 5) for n in ("x1", "x2", "x3", "y1", "y2", "y3")}),
    "I.12.1": ("mu*Nn", {"mu": (1, 5), "Nn": (1, 5)}),
    "I.12.2": ("q1*q2/(4*pi*epsilon*r**2)", {n: (1, 5) for n in ("q1", "q2", "epsilon", "r")}),
    "I.12.4": ("q1/(4*pi*epsilon*r**2)", {n: (1, 5) for n in ("q1", "epsilon", "r")}),
    "I.12.11": ("q*(Ef+B*v*sin(theta))", {n: (1, 5) for n in ("q", "Ef", "B", "v", "theta")}),
    "I.13.4": ("m*(v**2+u**2+w**2)/2", {n: (1, 5) for n in ("m", "v", "u", "w")}),
    "I.13.12": ("G*m1*m2*(1/r2-1/r1)", {n: (1, 5) for n in ("m1", "m2", "r1", "r2", "G")}),
    "I.14.4": ("k_spring*x**2/2", {"k_spring": (1, 5), "x": (1, 5)}),
    "I.15.10": ("m_0*v/sqrt(1-v**2/c**2)", {"m_0": (1, 5), "v": (1, 2), "c": (3, 10)}),
    "I.16.6": ("(u+v)/(1+u*v/c**2)", {"c": (1, 5), "v": (1, 5), "u": (1, 5)}),
    "I.18.4": ("(m1*r1+m2*r2)/(m1+m2)", {n: (1, 5) for n in ("m1", "m2", "r1", "r2")}),
    "I.25.13": ("q/C", {"q": (1, 5), "C": (1, 5)}),
    "I.27.6": ("1/(1/d1+n/d2)", {n: (1, 5) for n in ("d1", "d2", "n")}),
    "I.29.16": ("sqrt(x1**2+x2**2-2*x1*x2*cos(theta1-theta2))",
                {n: (1, 5) for n in ("x1", "x2", "theta1", "theta2")}),
    "I.39.22": ("n*kb*T/V", {n: (1, 5) for n in ("n", "T", "V", "kb")}),
    "I.40.1": ("n_0*exp(-m*g*x/(kb*T))", {n: (1, 5) for n in ("n_0", "m", "x", "T", "g", "kb")}),
    "I.43.16": ("mu_drift*q*Ve/d", {n: (1, 5) for n in ("mu_drift", "q", "Ve", "d")}),
    "I.47.23": ("sqrt(gamma*pr/rho)", {n: (1, 5) for n in ("gamma", "pr", "rho")}),
    "I.48.2": ("m*c**2/sqrt(1-v**2/c**2)", {"m": (1, 5), "v": (1, 2), "c": (3, 10)}),
    "II.3.24": ("Pwr/(4*pi*r**2)", {"Pwr": (1, 5), "r": (1, 5)}),
    "II.8.31": ("epsilon*Ef**2/2", {"epsilon": (1, 5), "Ef": (1, 5)}),
    "II.11.3": ("q*Ef/(m*(omega_0**2-omega**2))",
                {"q": (1, 3), "Ef": (1, 3), "m": (1, 3), "omega_0": (3, 5), "omega": (1, 2)}),
    "II.34.2a": ("q*v/(2*pi*r)", {n: (1, 5) for n in ("q", "v", "r")}),
    "III.15.12": ("2*U*(1-cos(k*d))", {n: (1, 5) for n in ("U", "k", "d")}),
}

TRUTH = {
    "tuning": ["I.6.2", "I.11.19", "I.12.2", "I.13.12", "I.15.10", "I.16.6", "I.27.6", "I.39.22", "I.48.2", "II.11.3",
               "II.34.2a", "III.15.12"],
    "report": ["I.6.2a", "I.8.14", "I.10.7", "I.12.1", "I.12.4", "I.12.11", "I.13.4", "I.14.4", "I.18.4", "I.25.13",
               "I.29.16", "I.40.1", "I.43.16", "I.47.23", "II.3.24", "II.8.31"],
}
NOISES = (0.0, 0.01)
# The report tables are those that model selection was reported on before;
# the tuning tables are those it was chosen on.
REAL = {
    "tuning": ["airquality", "LifeCycleSavings", "rock", "cars", "quakes", "faithful", "women", "pressure",
               "USJudgeRatings", "freeny", "hills", "cpus", "engel", "longley", "scotland", "statecrime", "copper",
               "committee"],
    "report": ["trees", "attitude", "swiss", "mtcars", "ccard", "stackloss", "diabetes", "boston"],
}
TRUTH_ROWS = 10_000
LARGE_ROWS = 100_000
# set: (problem, the formula in SymPy's syntax, features, the formula on numpy's columns)
LARGE = {
    "report": ("large", "2*x0*x1+sin(x2)-0.5*x3**2", 4, lambda x: 2 * x[0] * x[1] + numpy.sin(x[2]) - 0.5 * x[3] ** 2),
    "tuning": ("large-tuning", "x0*x1+sin(x2)+x3**2-0.5*x4", 5,
               lambda x: x[0] * x[1] + numpy.sin(x[2]) + x[3] ** 2 - 0.5 * x[4]),
}
ACCURATE = 0.999
CHECK_SECONDS = 60
CHECKED_R2 = 0.99

# Operators by name: (arity, SymPy's form).
SYMPY_OPS = {
    "add": (2, operator.add), "sub": (2, operator.sub), "mul": (2, operator.mul), "div": (2, operator.truediv),
    "sin": (1, sympy.sin), "cos": (1, sympy.cos), "exp": (1, sympy.exp), "log": (1, sympy.log),
    "sqrt": (1, sympy.sqrt), "square": (1, lambda a: a**2), "cube": (1, lambda a: a**3), "tanh": (1, sympy.tanh),
    "abs": (1, sympy.Abs), "neg": (1, operator.neg),
}


def stable_seed(*parts):
    return int.from_bytes(hashlib.sha256(repr(parts).encode()).digest()[:8], "little")


def write_csv(path, header, columns):
    partial = f"{path}.{os.getpid()}.partial"
    with open(partial, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(zip(*[[repr(float(v)) for v in c] for c in columns]))
    os.replace(partial, path)


def split(rows, seed):
    order = numpy.random.default_rng(stable_seed("split", seed)).permutation(rows)
    cut = rows - rows // 4
    return order[:cut], order[cut:]


def truth_tables(problem, noise, seed, folder):
    """(train, test) CSV files of a Feynman equation for the seed, the target y."""
    train, test = (os.path.join(folder, f"{problem}-{noise}-{seed}-{part}.csv") for part in ("train", "test"))
    if os.path.exists(train) and os.path.exists(test):
        return train, test
    formula, ranges = FEYNMAN[problem]
    names = list(ranges)
    draw = numpy.random.default_rng(stable_seed(problem, seed))
    x = [draw.uniform(low, high, TRUTH_ROWS) for low, high in ranges.values()]
    y = sympy.lambdify([sympy.Symbol(n) for n in names], sympy.sympify(formula, locals=symbols(names)),
                       "numpy")(*x) * numpy.ones(TRUTH_ROWS)
    fit, held = split(TRUTH_ROWS, seed)
    noisy = y[fit] + draw.normal(0, noise * math.sqrt(numpy.mean(y[fit] ** 2)), len(fit)) if noise else y[fit]
    write_csv(train, names + ["y"], [c[fit] for c in x] + [noisy])
    write_csv(test, names + ["y"], [c[held] for c in x] + [y[held]])
    return train, test


def large_tables(sets, seed, folder):
    problem, _, count, function = LARGE[sets]
    train, test = (os.path.join(folder, f"{problem}-{seed}-{part}.csv") for part in ("train", "test"))
    if os.path.exists(train) and os.path.exists(test):
        return train, test
    names = [f"x{i}" for i in range(count)]
    draw = numpy.random.default_rng(stable_seed(problem, seed))
    x = [draw.uniform(-2, 2, LARGE_ROWS) for _ in names]
    y = function(x)
    fit, held = split(LARGE_ROWS, seed)
    noisy = y[fit] + draw.normal(0, 0.01 * numpy.std(y[fit]), len(fit))
    write_csv(train, names + ["y"], [c[fit] for c in x] + [noisy])
    write_csv(test, names + ["y"], [c[held] for c in x] + [y[held]])
    return train, test


def real_tables(problem, seed, folder, sources):
    train, test = (os.path.join(folder, f"{problem}-{seed}-{part}.csv") for part in ("train", "test"))
    if os.path.exists(train) and os.path.exists(test):
        return train, test
    path, target = sources[problem]
    with open(path, newline="", encoding="utf-8") as table:
        rows = list(csv.reader(table))
    header, values = rows[0], numpy.array([[float(v) for v in r] for r in rows[1:]])
    fit, held = split(len(values), seed)
    order = [i for i in range(len(header)) if i != header.index(target)] + [header.index(target)]
    names = [header[i] for i in order[:-1]] + ["y"]
    write_csv(train, names, [values[fit, i] for i in order])
    write_csv(test, names, [values[held, i] for i in order])
    return train, test


def make_real_sources(folder):
    """{table: (CSV file, target)} for the real tables that are installed."""
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mox-sr", "data")
    listed = subprocess.run([sys.executable, os.path.join(data, "real_tables.py"), folder], check=True,
                            capture_output=True, text=True)
    sys.stderr.write(listed.stderr)
    sources = {}
    for line in listed.stdout.splitlines():
        name, target = line.split()
        sources[name] = (os.path.join(folder, name + ".csv"), target)
    diabetes = os.path.join(folder, "diabetes.csv")
    if subprocess.run([os.path.join(data, "diabetes_csv.sh"), diabetes], capture_output=True).returncode == 0:
        sources["diabetes"] = (diabetes, "target")
    return sources


def symbols(names):
    return {n: sympy.Symbol(n, positive=True) for n in names}


def parse_prefix(tokens, variables):
    """The SymPy form of a prefix formula given as a list of tokens without
    parentheses (operators by name, variables, numbers)."""
    position = 0

    def node():
        nonlocal position
        token = tokens[position]
        position += 1
        if token in SYMPY_OPS:
            arity, form = SYMPY_OPS[token]
            return form(*[node() for _ in range(arity)])
        if token in variables:
            return variables[token]
        return sympy.Float(float(token))

    return node()


def round_floats(expression):
    """Literals rounded to three decimals, and those below 1e-4 made 0, as
    SRBench rounds them before its check."""
    replace = {}
    for atom in expression.atoms(sympy.Float):
        replace[atom] = 0 if abs(atom) < 1e-4 else sympy.nsimplify(round(float(atom), 3), rational=True)
    return expression.xreplace(replace)


class CheckTimeout(Exception):
    pass


def on_alarm(signum, frame):
    raise CheckTimeout()


def symbolic_solution(truth_text, names, tokens):
    """Whether the model equals the truth up to constants: truth = a + b model."""
    variables = symbols(names)
    truth = sympy.sympify(truth_text, locals=variables)
    model = round_floats(sympy.sympify(parse_prefix(tokens, variables)))
    if not model.free_symbols:
        return False
    previous = signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(CHECK_SECONDS)
    try:
        for name in names:
            slope = sympy.diff(model, variables[name])
            if slope == 0:
                continue
            b = sympy.simplify(sympy.diff(truth, variables[name]) / slope)
            if b.free_symbols or b == 0 or not b.is_finite:
                return False
            rest = sympy.simplify(truth - b * model)
            return not rest.free_symbols
        return False
    except (CheckTimeout, RecursionError, TypeError, ValueError, ZeroDivisionError):
        return False
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def prefix_tokens(text):
    return text.replace("(", " ").replace(")", " ").split()


def mox_fit(command, train, test, folder):
    """(test R2, size, prefix tokens, CPU seconds, wall seconds) of mox-sr fit."""
    words = shlex.split(command)
    out = tempfile.mkdtemp(dir=folder, prefix="out-")
    threads = [] if "--threads" in words else ["--threads", "1"]
    arguments = [words[0], "fit", train, "--test", test, "--target", "y", "--quiet", "--out", out, *threads,
                 *words[1:]]
    start = time.perf_counter()
    child = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    error = child.stderr.read().decode()
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"{' '.join(arguments)}: exit status {child.returncode}: {error}")
    with open(os.path.join(out, "run.json")) as run_file:
        result = json.load(run_file)["result"]
    subprocess.run(["rm", "-rf", out], check=True)
    r2 = result["test"]["r2"]
    return ((r2 if r2 is not None else -math.inf), result["model"]["size"], prefix_tokens(result["model"]["prefix"]),
            usage.ru_utime + usage.ru_stime, wall)


def read_columns(path):
    with open(path, newline="") as table:
        rows = list(csv.reader(table))
    values = numpy.array([[float(v) for v in r] for r in rows[1:]])
    return rows[0][:-1], [values[:, i] for i in range(values.shape[1] - 1)], values[:, -1]


def protected_div(a, b):
    with numpy.errstate(all="ignore"):
        return numpy.where(b == 0, 1.0, a / numpy.where(b == 0, 1.0, b))


def protected_log(a):
    with numpy.errstate(all="ignore"):
        return numpy.where(a == 0, 0.0, numpy.log(numpy.abs(numpy.where(a == 0, 1.0, a))))


def quiet(function):
    def call(*arguments):
        with numpy.errstate(all="ignore"):
            return function(*arguments)

    return call


# mox-sr's operators, protected as mox-sr protects them.
DEAP_OPS = {
    "add": (numpy.add, 2), "sub": (numpy.subtract, 2), "mul": (numpy.multiply, 2), "div": (protected_div, 2),
    "sin": (numpy.sin, 1), "cos": (numpy.cos, 1), "exp": (quiet(numpy.exp), 1), "log": (protected_log, 1),
    "sqrt": (quiet(lambda a: numpy.sqrt(numpy.abs(a))), 1), "square": (quiet(numpy.square), 1),
    "cube": (quiet(lambda a: a**3), 1), "tanh": (numpy.tanh, 1), "abs": (numpy.abs, 1), "neg": (numpy.negative, 1),
}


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


def deap_fit(command, train, test, seed):
    """DEAP's eaSimple with tournaments of 5, crossover 0.8, mutation 0.1,
    ramped half-and-half trees of 2 to 6 levels, height 17 at most, literals
    from [-2, 2] and the fitness of mox-sr (the MSE after linear scaling)."""
    from deap import algorithms, base, creator, gp, tools

    _, population, generations, ops = shlex.split(command)
    names, x, y = read_columns(train)
    _, test_x, test_y = read_columns(test)
    start, cpu = time.perf_counter(), time.process_time()
    random.seed(seed)
    pset = gp.PrimitiveSet("MAIN", len(names))
    # A column whose name is no Python name (Infant.Mortality) keeps DEAP's.
    pset.renameArguments(**{f"ARG{i}": n for i, n in enumerate(names)
                            if n.isidentifier() and not keyword.iskeyword(n)})
    for name in ops.split(","):
        function, arity = DEAP_OPS[name]
        pset.addPrimitive(function, arity, name=name)
    pset.addEphemeralConstant(f"literal{os.getpid()}_{seed}_{id(x)}", lambda: random.uniform(-2, 2))
    if not hasattr(creator, "FitnessMin"):
        creator.create("FitnessMin", base.Fitness, weights=(-1.0,))
        creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessMin)
    toolbox = base.Toolbox()
    toolbox.register("expr", gp.genHalfAndHalf, pset=pset, min_=1, max_=5)
    toolbox.register("individual", tools.initIterate, creator.Individual, toolbox.expr)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)

    def values(individual, columns):
        with numpy.errstate(all="ignore"):
            f = gp.compile(individual, pset)(*columns)
        return numpy.broadcast_to(numpy.asarray(f, dtype=float), columns[0].shape)

    toolbox.register("evaluate", lambda ind: (scaled_mse(values(ind, x), y)[0],))
    toolbox.register("select", tools.selTournament, tournsize=5)
    toolbox.register("mate", gp.cxOnePoint)
    toolbox.register("expr_mut", gp.genHalfAndHalf, min_=1, max_=3)
    toolbox.register("mutate", gp.mutUniform, expr=toolbox.expr_mut, pset=pset)
    for name in ("mate", "mutate"):
        toolbox.decorate(name, gp.staticLimit(key=operator.attrgetter("height"), max_value=17))
    hall = tools.HallOfFame(1)
    algorithms.eaSimple(toolbox.population(int(population)), toolbox, 0.8, 0.1, int(generations), halloffame=hall,
                        verbose=False)
    best = hall[0]
    _, a, b = scaled_mse(values(best, x), y)
    with numpy.errstate(all="ignore"):
        predicted = a + b * values(best, test_x)
    if numpy.all(numpy.isfinite(predicted)):
        r2 = 1 - float(numpy.sum((test_y - predicted) ** 2)) / float(numpy.sum((test_y - test_y.mean()) ** 2))
    else:
        r2 = -math.inf
    tokens = [node.name if isinstance(node, gp.Primitive) else str(node.value) for node in best]
    return r2, len(best), tokens, time.process_time() - cpu, time.perf_counter() - start


def sklearn_fit(command, train, test, seed):
    """One of SKLEARN's learners on the training rows, measured on the test rows."""
    from sklearn import ensemble, linear_model

    _, learner = shlex.split(command)
    model = {"ols": lambda: linear_model.LinearRegression(),
             "ridge": lambda: linear_model.RidgeCV(alphas=numpy.logspace(-3, 3, 13)),
             "rf": lambda: ensemble.RandomForestRegressor(200, random_state=seed),
             "gbm": lambda: ensemble.GradientBoostingRegressor(random_state=seed)}[learner]()
    _, x, y = read_columns(train)
    _, test_x, test_y = read_columns(test)
    start, cpu = time.perf_counter(), time.process_time()
    model.fit(numpy.column_stack(x), y)
    predicted = model.predict(numpy.column_stack(test_x))
    r2 = 1 - float(numpy.sum((test_y - predicted) ** 2)) / float(numpy.sum((test_y - test_y.mean()) ** 2))
    return r2, None, [learner], time.process_time() - cpu, time.perf_counter() - start


def run_task(task):
    """Fits one problem for one seed and measures it: a result record."""
    label, command, part, problem, noise, seed, folder, sources, sets = task
    if part == "truth":
        train, test = truth_tables(problem, noise, seed, folder)
    elif part == "large":
        train, test = large_tables(sets, seed, folder)
    else:
        train, test = real_tables(problem, seed, folder, sources)
    if command.split()[0] == "deap":
        r2, size, tokens, cpu, wall = deap_fit(command, train, test, seed)
    elif command.split()[0] == "sklearn":
        r2, size, tokens, cpu, wall = sklearn_fit(command, train, test, seed)
    else:
        r2, size, tokens, cpu, wall = mox_fit(command, train, test, folder)
    record = {"label": label, "command": command, "part": part, "problem": problem, "noise": noise, "seed": seed,
              "r2": r2 if math.isfinite(r2) else None, "size": size, "cpu": cpu, "wall": wall,
              "model": " ".join(tokens)}
    # A model equal to the truth up to constants has a test R2 near 1: SymPy
    # is asked about no other, which saves most of the check's time. A
    # learner without a formula (size None) has none to check.
    checked = size is not None and r2 > CHECKED_R2
    if part == "truth" and checked:
        formula, ranges = FEYNMAN[problem]
        record["symbolic"] = symbolic_solution(formula, list(ranges), tokens)
    elif part == "large" and checked:
        _, formula, count, _ = LARGE[sets]
        record["symbolic"] = symbolic_solution(formula, [f"x{i}" for i in range(count)], tokens)
    return record


def key(record):
    return (record["label"], record["command"], record["part"], record["problem"], record["noise"], record["seed"])


def load(path):
    if not path or not os.path.exists(path):
        return []
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def r2_of(record):
    return record["r2"] if record["r2"] is not None else -math.inf


def median_size(runs):
    """The runs' median size, "-" for a learner that makes no formula."""
    sizes = [r["size"] for r in runs if r["size"] is not None]
    return f"{statistics.median(sizes):g}" if sizes else "-"


def fmt(value, digits=3):
    if value == -math.inf:
        return "-inf"
    return f"{value:.{digits}f}"


def print_tables(records, labels, parts, sets, noises):
    by = {}
    for r in records:
        by.setdefault((r["label"], r["part"], r["problem"], r["noise"]), []).append(r)
    for part in parts:
        problems = {"truth": [(p, n) for n in noises for p in TRUTH[sets]], "real": [(p, 0.0) for p in REAL[sets]],
                    "large": [(LARGE[sets][0], 0.01)]}[part]
        print(f"\n## {part}: per problem (over seeds; symbolic and accurate are counts of runs)\n")
        head = "| problem | noise |" + "".join(f" {lab}: symbolic | accurate | median R2 | size | CPU s |"
                                                for lab in labels)
        print(head)
        print("|" + "---|" * (2 + 5 * len(labels)))
        summary = {lab: {} for lab in labels}
        for problem, noise in problems:
            cells = []
            for lab in labels:
                runs = by.get((lab, part, problem, noise if part != "large" else 0.01), [])
                if not runs:
                    cells.append(" | | | | |")
                    continue
                symbolic = sum(1 for r in runs if r.get("symbolic"))
                accurate = sum(1 for r in runs if r2_of(r) > ACCURATE)
                median = statistics.median(r2_of(r) for r in runs)
                cells.append(f" {symbolic}/{len(runs) if part != 'real' else '-'} | {accurate}/{len(runs)} | "
                             f"{fmt(median)} | {median_size(runs)} | "
                             f"{statistics.median(r['cpu'] for r in runs):.1f} |")
                s = summary[lab].setdefault(noise, {"runs": [], "medians": []})
                s["runs"] += runs
                s["medians"].append(median)
            print(f"| {problem} | {noise:g} |" + "".join(cells))
        if part == "large":
            for lab in labels:
                runs = sorted(by.get((lab, part, problems[0][0], 0.01), []), key=lambda r: r["seed"])
                if not runs:
                    continue
                print(f"\n{lab}: test R2 by seed {', '.join(fmt(r2_of(r), 4) for r in runs)}; at least 0.99 in "
                      f"{sum(1 for r in runs if r2_of(r) >= 0.99)} of {len(runs)}")
        print(f"\n## {part}: summary\n")
        print("| run | noise | problems | runs | symbolic rate | accuracy rate | median test R2 | "
              "median of problem medians | problems below 0 | median size | median CPU s | mean CPU s |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for lab in labels:
            for noise, s in sorted(summary[lab].items()):
                runs = s["runs"]
                symbolic = sum(1 for r in runs if r.get("symbolic")) / len(runs)
                accurate = sum(1 for r in runs if r2_of(r) > ACCURATE) / len(runs)
                print(f"| {lab} | {noise:g} | {len(s['medians'])} | {len(runs)} | "
                      f"{'-' if part == 'real' else f'{100 * symbolic:.1f} %'} | {100 * accurate:.1f} % | "
                      f"{fmt(statistics.median(r2_of(r) for r in runs))} | {fmt(statistics.median(s['medians']))} | "
                      f"{sum(1 for m in s['medians'] if m < 0)} | {median_size(runs)} | "
                      f"{statistics.median(r['cpu'] for r in runs):.1f} | {statistics.mean(r['cpu'] for r in runs):.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", action="append", default=[], help="LABEL=COMMAND; repeatable")
    parser.add_argument("--set", choices=["tuning", "report"], default="tuning")
    parser.add_argument("--part", action="append", choices=["truth", "real", "large"])
    parser.add_argument("--seeds", default="1-10", help="FIRST-LAST or a comma-separated list")
    parser.add_argument("--noise", help="comma-separated noise levels of the ground truth (default 0,0.01)")
    parser.add_argument("--problems", help="comma-separated problems in place of the set's")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--results", help="a JSON-lines file that keeps every run's record")
    parser.add_argument("--data", help="a folder to keep the tables in (default: a temporary one)")
    args = parser.parse_args()
    parts = args.part or ["truth", "real"]
    if "-" in args.seeds:
        first, last = args.seeds.split("-")
        seeds = list(range(int(first), int(last) + 1))
    else:
        seeds = [int(s) for s in args.seeds.split(",")]
    noises = [float(n) for n in args.noise.split(",")] if args.noise else list(NOISES)
    runs = [r.split("=", 1) for r in args.run]
    if args.problems:
        chosen = args.problems.split(",")
        TRUTH[args.set] = [p for p in chosen if p in FEYNMAN]
        REAL[args.set] = [p for p in chosen if p not in FEYNMAN]
    records = load(args.results)
    done = {key(r) for r in records}
    with tempfile.TemporaryDirectory(prefix="srbench-") as scratch:
        folder = args.data or scratch
        os.makedirs(folder, exist_ok=True)
        sources = make_real_sources(folder) if "real" in parts and runs else {}
        tasks = []
        for label, command in runs:
            for part in parts:
                if part == "truth":
                    problems = [(p, n) for n in noises for p in TRUTH[args.set]]
                elif part == "real":
                    problems = [(p, 0.0) for p in REAL[args.set] if p in sources]
                else:
                    problems = [(LARGE[args.set][0], 0.01)]
                for problem, noise in problems:
                    for seed in seeds[:5] if part == "large" else seeds:
                        task = (label, command, part, problem, noise, seed, folder, sources, args.set)
                        if key({"label": label, "command": command, "part": part, "problem": problem, "noise": noise,
                                "seed": seed}) not in done:
                            tasks.append(task)
        print(f"# {len(tasks)} runs to make, {args.jobs} at a time", file=sys.stderr, flush=True)
        if tasks:
            with multiprocessing.Pool(args.jobs) as pool:
                for count, record in enumerate(pool.imap_unordered(run_task, tasks), 1):
                    records.append(record)
                    if args.results:
                        with open(args.results, "a") as out:
                            out.write(json.dumps(record) + "\n")
                    print(f"# {count}/{len(tasks)} {record['label']} {record['problem']} {record['noise']:g} "
                          f"seed {record['seed']}: R2 {record['r2']}, size {record['size']}, "
                          f"{record['cpu']:.1f} s{', symbolic' if record.get('symbolic') else ''}",
                          file=sys.stderr, flush=True)
    labels = list(dict.fromkeys([label for label, _ in runs] or [r["label"] for r in records]))
    wanted = {label: command for label, command in runs}
    records = [r for r in records if r["label"] in labels and (not wanted or r["command"] == wanted[r["label"]])
               and r["seed"] in seeds]
    commands = {r["label"]: r["command"] for r in records}
    print(f"# seeds {seeds[0]} to {seeds[-1]}, the {args.set} set; " +
          "; ".join(f"{lab}: {commands.get(lab, '')}" for lab in labels))
    print_tables(records, labels, parts, args.set, noises)


if __name__ == "__main__":
    main()
