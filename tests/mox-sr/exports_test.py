"""The exports compute predict's values on every row: the C export compiles
and gives them bit for bit, the Python export within 1e-5 relative. For
seeded formulas that use every operator (and so every helper of the
templates) on rows where the protections apply (negative logarithms and
square roots, divisors of 0), with either accuracy of SLEEF's functions, and
for a model fitted to the diabetes table of python3-sklearn."""

import csv
import json
import math
import os
import shutil
import subprocess

import sr_test

# Every operator once; fitted to its own values by a population of one, it is
# the model (in the simplest form, which the simplifier leaves as it is).
EVERY_OPERATOR = ("(add (div (sin x) (cos x)) (add (exp (neg x)) (add (log (abs x)) (add (sqrt (square x)) "
                  "(add (cube (tanh x)) (add (mul x 2.5) 1.25))))))")
# The protected operators where they protect: log and sqrt of negative
# numbers and of 0, a divisor of 0.
PROTECTED = "(add (log x) (add (sqrt (sub x 0.5)) (add (div x (sub x x)) (div (log x) (sqrt x)))))"

# Rows of both signs, zeros of both signs, tiny and large magnitudes.
ROWS = [-3 + 0.25 * i for i in range(25)] + [0.0, -0.0, 1e-30, -1e-30, 40.0, -40.0, 0.5]

def compiled_model(folder, model_c, compiler):
    # Prints the model's value for each row of features, in hexadecimal.
    driver = os.path.join(sr_test.source_dir(), "tests", "mox-sr", "model_driver.c")
    program = os.path.join(folder, "model")
    subprocess.run([compiler, "-std=c99", "-O2", "-ffp-contract=off", "-Wall", "-Werror", "-Wno-unused-parameter",
                    model_c, driver, "-o", program, "-lsleef", "-lm"], check=True)
    return program


def close(a, b):
    return a == b or abs(a - b) <= 1e-5 * max(abs(a), abs(b), 1e-30)


def compare(check, folder, name, out, data, features):
    """The compiled model.c and model.py of `out` against predict over the rows
    of `data`."""
    program = compiled_model(folder, os.path.join(out, "model.c"), compiler=shutil.which("cc"))
    with open(data, newline="") as table:
        rows = list(csv.DictReader(table))
    lines = "".join(",".join(row[f] for f in features) + "\n" for row in rows)
    c_values = [float.fromhex(v) for v in
                subprocess.run([program], input=lines, capture_output=True, text=True, check=True).stdout.split()]
    _, predicted, _ = sr_test.run("predict", os.path.join(out, "model.json"), data, check_status=0)
    values = [float(v) for v in predicted.split()[1:]]
    check.expect(len(values) == len(rows) and c_values == values,
                 f"{name}: C and predict differ on {sum(a != b for a, b in zip(c_values, values))} rows")
    namespace = {}
    with open(os.path.join(out, "model.py")) as source:
        exec(source.read(), namespace)
    python_values = [namespace["model"]([float(row[f]) for f in features]) for row in rows]
    differing = [(a, b) for a, b in zip(python_values, values) if not close(a, b)]
    check.expect(not differing, f"{name}: Python and predict differ on {len(differing)} rows: {differing[:3]}")


def table_of(folder, name, formula, ops, functions, source):
    """A table of the rows of `source` whose target is the value of `formula`,
    as predict computes it: there the formula is exact, and no other entry of
    the front (a lone feature) is handed over in its place."""
    model = sr_test.write(os.path.join(folder, name + ".json"), json.dumps({
        "format": "mox-sr model", "version": 1, "target": "y", "features": ["x"], "ops": ops.split(","),
        "functions": functions, "tree": formula, "intercept": 0.0, "slope": 1.0}))
    _, predicted, _ = sr_test.run("predict", model, source, check_status=0)
    with open(source, newline="") as table:
        xs = [row["x"] for row in csv.DictReader(table)]
    return sr_test.write(os.path.join(folder, name + ".csv"),
                         "x,y\n" + "".join(f"{x},{y}\n" for x, y in zip(xs, predicted.split()[1:])))


def main():
    if shutil.which("cc") is None:
        return sr_test.left_out("no C compiler")
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        sr_test.benchmarks(folder)
        train = os.path.join(folder, "nguyen5_train.csv")
        test = os.path.join(folder, "nguyen5_test.csv")
        ops = "add,sub,mul,div,sin,cos,exp,log,sqrt,square,cube,tanh,abs,neg"
        signed = sr_test.write(os.path.join(folder, "signed.csv"),
                               "x,y\n" + "".join(f"{x!r},{abs(x) + 1}\n" for x in ROWS))
        for functions in ("fast", "precise"):
            for formula_name, formula in (("every operator", EVERY_OPERATOR), ("protected", PROTECTED)):
                name = f"{formula_name}, {functions} functions"
                out = os.path.join(folder, name)
                own = table_of(folder, name + " table", formula, ops, functions, train)
                sr_test.run("fit", own, "--test", test, "--target", "y", "--ops", ops, "--population", "1",
                            "--generations", "1", "--seed-formula", formula, "--functions", functions, "--quiet",
                            "--out", out, check_status=0)
                with open(os.path.join(out, "model.json")) as model:
                    saved = json.load(model)
                check.expect(saved["tree"] == formula, f"{name}: the seeded formula is not the model")
                check.expect(saved["functions"] == functions, f"{name}: model.json says {saved['functions']}")
                compare(check, folder, name, out, test, ["x"])
                compare(check, folder, name + " on signed rows", out, signed, ["x"])
                _, predicted, _ = sr_test.run("predict", os.path.join(out, "model.json"), signed, check_status=0)
                check.expect(all(math.isfinite(float(v)) for v in predicted.split()[1:]),
                             f"{name}: predict gives values that are not finite")

        diabetes = sr_test.diabetes_csv(folder)
        if diabetes is not None:
            fitted = os.path.join(folder, "diabetes")
            sr_test.run("fit", diabetes, "--target", "target", "--population", "300", "--generations", "10",
                        "--quiet", "--out", fitted, check_status=0)
            features = ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"]
            compare(check, folder, "diabetes", fitted, diabetes, features)
    check.finish()


if __name__ == "__main__":
    raise SystemExit(main())
