#!/usr/bin/env python3
"""Rules of model selection scored on the Pareto fronts of the same mox-sr runs,
so that only the choice differs.

For every real table of a set of srbench.py and seeds 1 to N (each seed a split
of the table, as there), one mox-sr fit (one thread, the fit options given
after --) writes its front with training, validation and test measures. Each
rule then picks an entry of that front: mox-sr's own mdl, bic, best and
accuracy; mdl and bic as scored here, from the front's measures, a check of the
binary's; bic with the target's mean as a model of no parameter beside the
front; bic counting literals, sin and cos, or the other nodes as more or fewer
parameters; and the entry with the best test R2, which no rule can know. With
--folds K, K more searches per run, each on the training rows less a K-th of
them, score every size by the error on the rows it left out (cross-validation
of the size), and the run's entry of the chosen size is taken. With
--refit-folds K, each entry's formula is cross-validated instead: over two
draws of K folds of the training rows, its literals, intercept and slope are
fitted again on the rest, and the entry of least error on the rows left out is
taken.

Beside the rules, models that are not one entry: the front's entries averaged
with weights exp(-mdl / 2) (Bayesian model averaging over the front); linear
least squares on the features added one at a time, the number of them chosen
by bic; the least mdl over the front and those linear models, each scored as
the tree that states it; and the better of mdl's entry and that least squares
model by test R2, which no rule can know.

Printed per rule: the median over the tables of each table's median test R2,
the mean of those medians, the tables whose median is below 0 and the median
size; with --per-table, each table's median. With --part truth, the set's
Feynman equations at noise 0 and 0.01 in place of the tables, and per rule the
symbolic and accuracy solutions as srbench.py counts them (the mean, the folds
and the models that are not one entry do not apply).

Usage: front_rules.py MOX_SR [--set tuning|report] [--part real|truth]
                       [--seeds N] [--folds K] [--refit-folds K] [--jobs J] [--data DIR]
                       [--per-table] [-- fit options]
"""

import argparse
import csv
import json
import math
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srbench  # noqa: E402  (the tables and their splits)


# Errors below 16 single-precision ulps of the target's root mean square count
# as equal, as mox-sr counts them.
EXACT = (16 * 2.0 ** -23) ** 2


def fit_front(mox_sr, train, test, extra, folder):
    """({size, prefix, mse of train/validation/test, test r2} per entry, the
    index of each of mox-sr's choices, the counts of rows and the number of
    operators, features and the literal that a node is chosen from)."""
    out = tempfile.mkdtemp(dir=folder, prefix="front-")
    subprocess.run([mox_sr, "fit", train, "--test", test, "--target", "y", "--quiet", "--threads", "1", "--out", out,
                    *extra], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "run.json")) as run_file:
        run = json.load(run_file)
    subprocess.run(["rm", "-rf", out], check=True)
    square = lambda m: m["rmse"] ** 2 if m and m.get("rmse") is not None else math.inf
    front = [{"size": e["size"], "prefix": e["prefix"], "intercept": e["intercept"], "slope": e["slope"],
              "train": square(e.get("train")),
              "validation": square(e.get("validation")), "test": square(e.get("test")),
              "r2": (e.get("test") or {}).get("r2")} for e in run["result"]["pareto"]]
    selection = run["result"]["selection"]
    rows = dict(run["data"]["rows"], choices=len(run["config"]["ops"]) + len(run["data"]["features"]) + 1)
    # The selection names each rule's entry by its size.
    index = {e["size"]: i for i, e in enumerate(front)}
    return front, {rule: index[selection[rule]] for rule in ("mdl", "bic", "best", "accuracy")}, rows


def tables_of(problem, noise, seed, folder, sources):
    if problem in srbench.FEYNMAN:
        return srbench.truth_tables(problem, noise, seed, folder)
    return srbench.real_tables(problem, seed, folder, sources)


def run_task(task):
    mox_sr, (problem, noise), seed, fold, folds, extra, folder, sources = task
    train, test = tables_of(problem, noise, seed, folder, sources)
    if fold is None:
        return task[1:4], fit_front(mox_sr, train, test, extra, folder)
    with open(train, newline="", encoding="utf-8") as source:
        rows = list(csv.reader(source))
    order = numpy.random.default_rng(srbench.stable_seed("fold", seed)).permutation(len(rows) - 1)
    held = set(order[fold::folds].tolist())
    scratch = tempfile.mkdtemp(dir=folder, prefix="fold-")
    parts = {}
    for part, keep in (("fit", lambda i: i not in held), ("held", lambda i: i in held)):
        parts[part] = os.path.join(scratch, f"{part}.csv")
        with open(parts[part], "w", newline="", encoding="utf-8") as out:
            csv.writer(out, lineterminator="\n").writerows([rows[0]] + [r for i, r in enumerate(rows[1:]) if keep(i)])
    front, _, _ = fit_front(mox_sr, parts["fit"], parts["held"], extra, scratch)
    subprocess.run(["rm", "-rf", scratch], check=True)
    return task[1:4], ([(e["size"], e["test"]) for e in front], len(held))


def is_literal(token):
    try:
        float(token)
        return True
    except ValueError:
        return False


def criterion(front, rows, parameters):
    """Per entry, n ln(pooled mse) + parameters ln(n), errors below rounding
    counting as equal, as mox-sr counts them."""
    n = rows["train"] + rows["validation"]
    pooled = [max((rows["train"] * e["train"] + rows["validation"] * e["validation"]) / n, rows["floor"])
              for e in front]
    return [n * math.log(p) + parameters(e) * math.log(n) if 0 < p < math.inf else math.inf
            for p, e in zip(pooled, front)]


def least_criterion(front, rows, parameters, mean_error=None):
    """The entry of least criterion(); -1 for the mean when `mean_error` is
    given and scores less."""
    n = rows["train"] + rows["validation"]
    score = criterion(front, rows, parameters)
    least = min(range(len(front)), key=lambda i: (score[i], i))
    if mean_error is not None and n * math.log(mean_error) <= score[least]:
        return -1
    return least


def cross_validated(front, folds, one_se):
    """The entry of the size whose fold fronts err least on their left-out rows."""
    def held_error(fold_front, size):
        fitting = [error for s, error in fold_front if s <= size]
        return fitting[-1] if fitting else math.inf
    sizes = [e["size"] for e in front]
    count = sum(held for _, held in folds)
    error = {s: sum(held * held_error(f, s) for f, held in folds) / count for s in sizes}
    least = min(sizes, key=lambda s: (error[s], s))
    if one_se:
        spread = statistics.stdev([held_error(f, least) for f, _ in folds]) / math.sqrt(len(folds))
        least = min(s for s in sizes if error[s] <= error[least] + spread)
    return max(i for i, e in enumerate(front) if e["size"] <= least)


def description_units(rows, size, literals):
    """Twice the description length of a formula of `size` nodes, `literals`
    of them literals, in units of ln(n): each node names one of the choices,
    and each literal costs half ln(n) more, as a parameter."""
    return size * 2 * math.log(rows["choices"]) / math.log(rows["train"] + rows["validation"]) + literals


def description_parameters(rows):
    """description_units() of an entry's formula."""
    def units(entry):
        tokens = srbench.prefix_tokens(entry["prefix"])
        return description_units(rows, len(tokens), sum(map(is_literal, tokens)))
    return units


def description_length(run):
    """The entry of least twice the description length in nats."""
    return least_criterion(run["front"], run["rows"], description_parameters(run["rows"]))


def description_scores(run):
    """Per entry of the front, twice its description length in nats."""
    return criterion(run["front"], run["rows"], description_parameters(run["rows"]))


def evaluate(tokens, names, columns, literals):
    """A prefix formula's values on the columns, its operators protected as
    mox-sr protects them, its literals taken in order from `literals`."""
    position, literal = 0, iter(literals)

    def node():
        nonlocal position
        token = tokens[position]
        position += 1
        if token in srbench.DEAP_OPS:
            function, arity = srbench.DEAP_OPS[token]
            return function(*[node() for _ in range(arity)])
        if token in names:
            return columns[names.index(token)]
        return numpy.full(len(columns[0]), next(literal))

    with numpy.errstate(all="ignore"):
        return node()


def r2_of(predicted, y):
    return 1 - float(numpy.sum((predicted - y) ** 2)) / float(numpy.sum((y - y.mean()) ** 2))


def averaged(run):
    """The front's models averaged with weights exp(-mdl / 2): its test R2
    and the summed size of the entries of weight above 1 %."""
    score = description_scores(run)
    least = min(score)
    weights = numpy.array([math.exp((least - s) / 2) for s in score])
    weights /= weights.sum()
    names, columns, _ = run["test"]
    predicted = sum(w * (e["intercept"] + e["slope"] * evaluate(tokens, names, columns, literals))
                    for w, e, (tokens, literals) in zip(weights, run["front"], map(formula_of, run["front"])) if w)
    return {"r2": r2_of(predicted, run["test"][2]), "size": sum(e["size"] for w, e in zip(weights, run["front"])
                                                                 if w > 0.01)}


def formula_of(entry):
    """(prefix tokens, literals in order) of an entry."""
    tokens = srbench.prefix_tokens(entry["prefix"])
    return tokens, [float(t) for t in tokens if is_literal(t)]


def linear_models(run):
    """Least squares on the features added one at a time, each the one that
    errs least, with their training mse, test R2 and the size of the tree
    that states them (a sum of literal times feature, the intercept apart)."""
    names, columns, y = run["train"]
    _, test_columns, test_y = run["test"]

    def design(features, x):
        return numpy.column_stack([numpy.ones(len(x[0]))] + [x[i] for i in features])

    def fitted(features):
        coefficients = numpy.linalg.lstsq(design(features, columns), y, rcond=None)[0]
        return coefficients, float(numpy.mean((design(features, columns) @ coefficients - y) ** 2))

    chosen, models = [], []
    while len(chosen) < min(len(names), len(y) - 2):
        chosen.append(min((i for i in range(len(names)) if i not in chosen), key=lambda i: fitted(chosen + [i])[1]))
        coefficients, mse = fitted(chosen)
        models.append({"mse": mse, "features": len(chosen), "size": 4 * len(chosen) - 3,
                       "r2": r2_of(design(chosen, test_columns) @ coefficients, test_y)})
    return models


def least_squares_by_bic(run):
    n = len(run["train"][2])
    return min(run["linear"], key=lambda m: n * math.log(max(m["mse"], run["rows"]["floor"]))
               + (m["features"] + 1) * math.log(n))


def least_description(run):
    """The least mdl over the front's entries and the linear models, these
    scored as their trees: each feature's term a literal times it, added."""
    n = run["rows"]["train"] + run["rows"]["validation"]
    score = description_scores(run)
    candidates = [(s, e) for s, e in zip(score, run["front"])] + [
        (n * math.log(max(m["mse"], run["rows"]["floor"]))
         + description_units(run["rows"], m["size"], m["features"] - 1) * math.log(n), m) for m in run["linear"]]
    return min(candidates, key=lambda c: c[0])[1]


def refit_errors(job):
    """Per entry of the front, its mean squared error on the rows left out by
    two draws of K folds of the training rows, its literals, intercept and
    slope fitted again on the others (from the entry's own)."""
    from scipy.optimize import least_squares

    front, (names, columns, y), folds, seed = job
    held_out = []
    for draw in range(2):
        order = numpy.random.default_rng(srbench.stable_seed("refit", seed, draw)).permutation(len(y))
        held_out += [numpy.isin(numpy.arange(len(y)), order[k::folds]) for k in range(folds)]

    def scaled(values, target):
        spread = numpy.var(values)
        slope = numpy.mean((values - values.mean()) * (target - target.mean())) / spread if spread > 0 else 0.0
        return target.mean() - slope * values.mean(), slope

    errors = []
    for entry in front:
        tokens, start = formula_of(entry)
        squares = []
        for held in held_out:
            rest = [c[~held] for c in columns]

            def residuals(literals):
                values = evaluate(tokens, names, rest, literals)
                if not numpy.all(numpy.isfinite(values)):
                    return numpy.full(len(values), 1e150)
                intercept, slope = scaled(values, y[~held])
                return numpy.nan_to_num(intercept + slope * values - y[~held], nan=1e150, posinf=1e150,
                                        neginf=-1e150)

            literals = start
            if start:
                found = least_squares(residuals, start, method="trf", max_nfev=20 * (len(start) + 1)).x
                if numpy.sum(residuals(found) ** 2) < numpy.sum(residuals(start) ** 2):
                    literals = found
            values = evaluate(tokens, names, rest, literals)
            left = evaluate(tokens, names, [c[held] for c in columns], literals)
            intercept, slope = scaled(values, y[~held]) if numpy.all(numpy.isfinite(values)) else (0.0, math.inf)
            with numpy.errstate(all="ignore"):
                square = float(numpy.mean((intercept + slope * left - y[held]) ** 2))
            squares.append(square if math.isfinite(square) else math.inf)
        errors.append(statistics.fmean(squares))
    return errors


def rules(with_folds, with_refits):
    count = lambda weight_of: lambda e: sum(weight_of(t) for t in srbench.prefix_tokens(e["prefix"]))
    chosen = {
        "mdl (mox-sr)": lambda run: run["choices"]["mdl"],
        "bic (mox-sr)": lambda run: run["choices"]["bic"],
        "bic (scored here)": lambda run: least_criterion(run["front"], run["rows"], lambda e: e["size"]),
        "best (mox-sr)": lambda run: run["choices"]["best"],
        "accuracy (mox-sr)": lambda run: run["choices"]["accuracy"],
        "bic with the mean": lambda run: least_criterion(run["front"], run["rows"], lambda e: e["size"],
                                                         run["mean_error"]),
    }
    for weight in (2, 3):
        chosen[f"bic, literals {weight}"] = lambda run, w=weight: least_criterion(
            run["front"], run["rows"], count(lambda t: w if is_literal(t) else 1))
        chosen[f"bic, sin and cos {weight}"] = lambda run, w=weight: least_criterion(
            run["front"], run["rows"], count(lambda t: w if t in ("sin", "cos") else 1))
    chosen["bic, non-literals 0.5"] = lambda run: least_criterion(
        run["front"], run["rows"], count(lambda t: 1 if is_literal(t) else 0.5))
    chosen["mdl (scored here)"] = description_length
    if with_folds:
        chosen["cross-validated size"] = lambda run: cross_validated(run["front"], run["folds"], False)
        chosen["cross-validated, one SE"] = lambda run: cross_validated(run["front"], run["folds"], True)
    if with_refits:
        chosen["refitted formulas, CV"] = lambda run: min(range(len(run["front"])),
                                                         key=lambda i: (run["refit"][i], i))
    chosen["averaged by mdl"] = averaged
    chosen["least squares, bic"] = least_squares_by_bic
    chosen["mdl with least squares"] = least_description
    chosen["mdl or least sq. (oracle)"] = lambda run: max(
        run["front"][run["choices"]["mdl"]], least_squares_by_bic(run), key=lambda e: e["r2"] or -math.inf)
    chosen["best test R2 (oracle)"] = lambda run: max(
        range(len(run["front"])), key=lambda i: run["front"][i]["r2"] if run["front"][i]["r2"] is not None else -9)
    return chosen


# The rules of the real tables whose model is not one entry of the front.
NOT_ONE_ENTRY = {"bic with the mean", "averaged by mdl", "least squares, bic", "mdl with least squares",
                 "mdl or least sq. (oracle)"}


def check(job):
    problem, tokens = job
    formula, ranges = srbench.FEYNMAN[problem]
    return srbench.symbolic_solution(formula, list(ranges), tokens)


def print_truth(runs, extra, args):
    """Per rule, the symbolic and accuracy solutions at each noise and the
    median size; SymPy checks only the entries of a test R2 above 0.99."""
    picks = {name: {key: rule(run) for key, run in runs.items()} for name, rule in rules(False, False).items()
             if name not in NOT_ONE_ENTRY}
    jobs = sorted({(key, index) for chosen in picks.values() for key, index in chosen.items()
                   if (runs[key]["front"][index]["r2"] or -math.inf) > srbench.CHECKED_R2})
    with multiprocessing.Pool(args.jobs) as pool:
        formulas = [(key[0][0], srbench.prefix_tokens(runs[key]["front"][index]["prefix"])) for key, index in jobs]
        symbolic = dict(zip(jobs, pool.map(check, formulas)))
    print(f"# mox-sr fit {' '.join(extra)}; the {args.set} set's equations, seeds 1 to {args.seeds}")
    print(f"{'rule':26}" + "".join(f" {'noise ' + format(n, 'g') + ': symbolic, accurate':>30}" for n in srbench.NOISES)
          + f" {'size':>5}")
    for name, chosen in picks.items():
        line, sizes = f"{name:26}", []
        for noise in srbench.NOISES:
            keys = [key for key in chosen if key[0][1] == noise]
            exact = sum(symbolic.get((key, chosen[key]), False) for key in keys)
            accurate = sum((runs[key]["front"][chosen[key]]["r2"] or -math.inf) > srbench.ACCURATE for key in keys)
            line += f" {f'{exact} and {accurate} of {len(keys)}':>30}"
            sizes += [runs[key]["front"][chosen[key]]["size"] for key in keys]
        print(line + f" {statistics.median(sizes):5g}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mox_sr")
    parser.add_argument("--set", choices=["tuning", "report"], default="tuning")
    parser.add_argument("--part", choices=["real", "truth"], default="real",
                        help="the real tables or the Feynman equations at noise 0 and 0.01")
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--folds", type=int, default=0, help="searches for cross-validation of the size; 0 for none")
    parser.add_argument("--refit-folds", type=int, default=0,
                        help="folds to cross-validate each entry's formula on, literals refitted; 0 for none")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--data", help="a folder to keep the tables in (default: a temporary one)")
    parser.add_argument("--per-table", action="store_true")
    args, extra = parser.parse_known_args()
    extra = [a for a in extra if a != "--"]
    if args.folds == 1:
        parser.error("--folds is 0 or at least 2")
    if args.refit_folds == 1:
        parser.error("--refit-folds is 0 or at least 2")
    if (args.folds or args.refit_folds) and args.part == "truth":
        parser.error("--folds and --refit-folds are for the real tables")
    with tempfile.TemporaryDirectory(prefix="front-rules-") as scratch:
        folder = args.data or scratch
        os.makedirs(folder, exist_ok=True)
        if args.part == "real":
            sources = srbench.make_real_sources(folder)
            tables = [(t, 0.0) for t in srbench.REAL[args.set] if t in sources]
        else:
            sources = {}
            tables = [(t, noise) for noise in srbench.NOISES for t in srbench.TRUTH[args.set]]
        tasks = [(args.mox_sr, t, s, fold, args.folds, extra, folder, sources) for t in tables
                 for s in range(1, args.seeds + 1) for fold in [None, *range(args.folds)]]
        print(f"# {len(tasks)} fits, {args.jobs} at a time", file=sys.stderr, flush=True)
        runs = {}
        with multiprocessing.Pool(args.jobs) as pool:
            for (table, seed, fold), result in pool.imap_unordered(run_task, tasks):
                run = runs.setdefault((table, seed), {"folds": []})
                if fold is None:
                    run["front"], run["choices"], run["rows"] = result
                else:
                    run["folds"].append(result)
        for ((problem, noise), seed), run in runs.items():
            train, test = tables_of(problem, noise, seed, folder, sources)
            run["train"], run["test"] = srbench.read_columns(train), srbench.read_columns(test)
            fitted, held = run["train"][2], run["test"][2]
            mean = statistics.fmean(fitted)
            run["mean_error"] = statistics.fmean((y - mean) ** 2 for y in fitted)
            run["rows"]["floor"] = EXACT * statistics.fmean(y * y for y in fitted)
            centre = statistics.fmean(held)
            run["mean_r2"] = 1 - sum((y - mean) ** 2 for y in held) / sum((y - centre) ** 2 for y in held)
        if args.part == "real":
            for run in runs.values():
                run["linear"] = linear_models(run)
        if args.refit_folds:
            with multiprocessing.Pool(args.jobs) as pool:
                keys = sorted(runs)
                jobs = [(runs[k]["front"], runs[k]["train"], args.refit_folds, k[1]) for k in keys]
                for k, errors in zip(keys, pool.map(refit_errors, jobs)):
                    runs[k]["refit"] = errors
    if args.part == "truth":
        print_truth(runs, extra, args)
        return
    print(f"# mox-sr fit {' '.join(extra)}; the {args.set} set's {len(tables)} real tables, seeds 1 to {args.seeds}")
    print(f"{'rule':26} {'median':>7} {'mean':>7} {'below 0':>7} {'size':>5}")
    per_table = {}
    for name, rule in rules(args.folds > 0, args.refit_folds > 0).items():
        r2s, sizes = {}, []
        for ((table, _), _), run in sorted(runs.items()):
            pick = rule(run)
            if isinstance(pick, dict):
                entry = pick
            else:
                entry = run["front"][pick] if pick >= 0 else {"r2": run["mean_r2"], "size": 0}
            r2s.setdefault(table, []).append(entry["r2"] if entry["r2"] is not None else -math.inf)
            sizes.append(entry["size"])
        medians = {t: statistics.median(v) for t, v in r2s.items()}
        per_table[name] = medians
        print(f"{name:26} {statistics.median(medians.values()):7.3f} "
              f"{statistics.fmean(max(m, -1.0) for m in medians.values()):7.3f} "
              f"{sum(m < 0 for m in medians.values()):7} {statistics.median(sizes):5g}")
    if args.per_table:
        print()
        print(f"{'table':18}" + "".join(f" {name:>{max(len(name), 7)}}" for name in per_table))
        for table, _ in tables:
            print(f"{table:18}" + "".join(f" {per_table[name][table]:{max(len(name), 7)}.3f}" for name in per_table))


if __name__ == "__main__":
    main()
