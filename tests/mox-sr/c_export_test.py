"""The C export compiles and computes, for every test row, the same value as
predict, bit for bit: for a seeded formula that uses every operator (and so
every helper of the C template), with either accuracy of SLEEF's functions,
and for a model fitted to the diabetes table of python3-sklearn."""

import csv
import json
import os
import shutil
import subprocess

import sr_test

# Every operator once; a population of one keeps it as the model.
EVERY_OPERATOR = ("(add (div (sin x) (cos x)) (add (exp (neg x)) (add (log (abs x)) (add (sqrt (square x)) "
                  "(add (cube (tanh x)) (sub (mul x 2.5) -1.25))))))")

# Reads rows of comma-separated features and prints the model's value of
# each exactly, in hexadecimal. Cells are read as mox-sr reads them: as a
# double, then rounded to float.
DRIVER = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
double mox_sr_model(const float* x);
int main(void) {
  char line[4096];
  float x[64];
  while (fgets(line, sizeof line, stdin)) {
    int n = 0;
    for (char* cell = strtok(line, ",\n"); cell; cell = strtok(NULL, ",\n")) x[n++] = (float)strtod(cell, NULL);
    printf("%a\n", mox_sr_model(x));
  }
  return 0;
}
"""


def compiled_model(folder, model_c, compiler):
    driver = sr_test.write(os.path.join(folder, "driver.c"), DRIVER)
    program = os.path.join(folder, "model")
    subprocess.run([compiler, "-std=c99", "-O2", "-ffp-contract=off", "-Wall", "-Werror", "-Wno-unused-parameter",
                    model_c, driver, "-o", program, "-lsleef", "-lm"], check=True)
    return program


def compare(check, folder, name, out, data, features):
    """The compiled model.c of `out` against predict over the rows of `data`."""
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


def main():
    if shutil.which("cc") is None:
        print("no C compiler")
        return sr_test.SKIP
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        sr_test.benchmarks(folder)
        train = os.path.join(folder, "nguyen5_train.csv")
        test = os.path.join(folder, "nguyen5_test.csv")
        ops = "add,sub,mul,div,sin,cos,exp,log,sqrt,square,cube,tanh,abs,neg"
        for functions in ("fast", "precise"):
            out = os.path.join(folder, "every_" + functions)
            sr_test.run("fit", train, "--test", test, "--target", "y", "--ops", ops, "--population", "1",
                        "--generations", "1", "--seed-formula", EVERY_OPERATOR, "--functions", functions, "--quiet",
                        "--out", out, check_status=0)
            with open(os.path.join(out, "model.json")) as model:
                saved = json.load(model)
            check.expect(saved["tree"] == EVERY_OPERATOR, "the seeded formula is not the model")
            check.expect(saved["functions"] == functions, f"model.json says {saved['functions']}, not {functions}")
            compare(check, folder, f"every operator, {functions} functions", out, test, ["x"])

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
