"""Noise-free published benchmarks are recovered: for each of three fixed
seeds a fit of 1000 individuals over 30 generations with the arithmetic, sin,
cos, exp and log, and at least two of the three reach a test R2 of 0.999. A
known formula given by --seed-formula is in the first population.

The search is what is tested, so the fits hand over the most accurate entry
(--select accuracy): on these 20-row tables --select best validates on 2 rows
and weighs size heavily against them, and a near miss of a few nodes (test R2
0.9986 against 0.9998) can be the better trade there.

The default operators hold sqrt and square too, which pay on measured laws
(bench/srbench.py) but give these polynomials more near misses at this
budget: nguyen1 reached 0.999 in 5 to 8 of seeds 1 to 10 with them, 8 to 10
without (on two builds whose functions round differently).

Usage: recovery_test.py MOX_SR SOURCE_DIR BENCHMARK"""

import json
import os
import sys

import sr_test

SEEDS = (1, 2, 3)
OPS = "add,sub,mul,div,sin,cos,exp,log"


def fit(folder, benchmark, seed, *extra):
    out = os.path.join(folder, f"out{seed}")
    sr_test.run("fit", os.path.join(folder, benchmark + "_train.csv"), "--test",
                os.path.join(folder, benchmark + "_test.csv"), "--target", "y", "--seed", seed, "--threads", "2",
                "--quiet", "--out", out, *extra, check_status=0)
    with open(os.path.join(out, "run.json")) as run_file:
        return json.load(run_file)


def main():
    benchmark = sys.argv[3]
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        sr_test.benchmarks(folder)
        if benchmark == "seed_formula":
            # x^3 + x^2 + x itself: the first generation already fits exactly.
            run = fit(folder, "nguyen1", 1, "--population", "50", "--generations", "1", "--seed-formula",
                      "(add (mul x (mul x x)) (add (mul x x) x))")
            check.expect(run["result"]["train"]["rmse"] < 1e-6, f"the seed formula is not used: {run['result']}")
            check.finish()
        results = []
        for seed in SEEDS:
            run = fit(folder, benchmark, seed, "--population", "1000", "--generations", "30", "--ops", OPS,
                      "--select", "accuracy")
            r2 = run["result"]["test"]["r2"]
            results.append(r2 if r2 is not None else float("-inf"))
            print(f"{benchmark} seed {seed}: test R2 {r2}, {run['result']['model']['infix']}")
        check.expect(sum(r2 >= 0.999 for r2 in results) >= 2, f"{benchmark}: test R2 {results}")
    check.finish()


if __name__ == "__main__":
    main()
