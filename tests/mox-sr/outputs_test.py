"""What fit writes, read with standard readers, on the diabetes table of
python3-sklearn: run.json and generations.csv parse, --plot draws PNG files
(or says in one line that gnuplot is missing), predict reproduces the
training and test measures from model.json, on columns in any order, and
the Python export computes the same model."""

import csv
import json
import math
import os
import shutil

import sr_test

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def split_diabetes(folder):
    """The diabetes table as a training file of its first 331 rows and a test
    file of the other 111; None without python3-sklearn."""
    source = sr_test.diabetes_csv(folder)
    if source is None:
        return None
    with open(source, newline="") as table:
        rows = list(csv.reader(table))
    paths = []
    for name, part in (("train.csv", rows[1:332]), ("test.csv", rows[332:])):
        path = os.path.join(folder, name)
        with open(path, "w", newline="") as out:
            csv.writer(out).writerows([rows[0]] + part)
        paths.append(path)
    return paths


def measures(predicted, actual):
    mean = sum(actual) / len(actual)
    sse = sum((a - p) ** 2 for a, p in zip(actual, predicted))
    sst = sum((a - mean) ** 2 for a in actual)
    return {"r2": 1 - sse / sst, "rmse": math.sqrt(sse / len(actual)),
            "mae": sum(abs(a - p) for a, p in zip(actual, predicted)) / len(actual)}


def column(path, name):
    with open(path, newline="") as table:
        return [float(row[name]) for row in csv.DictReader(table)]


def close(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(1.0, abs(a), abs(b))


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        split = split_diabetes(folder)
        if split is None:
            print("python3-sklearn's diabetes table is missing")
            return sr_test.SKIP
        train, test = split
        out = os.path.join(folder, "out")
        _, stdout, _ = sr_test.run("fit", train, "--test", test, "--target", "target", "--seed", "3", "--population",
                                   "300", "--generations", "10", "--out", out, "--plot", check_status=0)

        with open(os.path.join(out, "run.json")) as run_file:
            run = json.load(run_file)
        with open(os.path.join(out, "generations.csv"), newline="") as generations_file:
            generations = list(csv.DictReader(generations_file))
        check.expect(run["config"]["seed"] == 3 and run["config"]["population"] == 300, "run.json's configuration")
        check.expect(run["data"]["file"] == train and run["data"]["test_file"] == test, "run.json's file names")
        check.expect(run["data"]["columns"] == ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6",
                                                "target"], "run.json's columns")
        check.expect(run["data"]["rows"]["train"] == 331 and run["data"]["rows"]["test"] == 111, "run.json's rows")
        model = run["result"]["model"]
        for form in ("prefix", "infix", "c", "latex", "python"):
            check.expect(model.get(form), f"run.json has no {form} form")
        check.expect(run["runtime"]["seconds"] > 0 and run["runtime"]["threads"] >= 1, "run.json's runtime")
        # The Pareto archive: sizes grow as training errors fall, and the
        # best model is no smaller than the smallest entry of its error.
        pareto = run["result"]["pareto"]
        check.expect(len(pareto) > 1, "run.json's Pareto archive is empty")
        check.expect(all(a["size"] < b["size"] and a["train_rmse"] > b["train_rmse"] for a, b in zip(pareto, pareto[1:])),
                     f"run.json's Pareto archive is not ordered: {pareto}")
        check.expect(all(e["infix"] in stdout for e in pareto), "the Pareto table is not printed")
        check.expect([int(g["generation"]) for g in generations] == list(range(11)), "generations.csv's rows")
        for g in generations:
            check.expect(all(math.isfinite(float(v)) for v in g.values()), f"generations.csv row {g}")
        last = generations[-1]
        check.expect(float(last["best_r2"]) <= run["result"]["train"]["r2"] + 1e-12,
                     "the last generation is better than the reported model")
        check.expect(model["infix"] in stdout, "the infix formula is not printed")

        if shutil.which("gnuplot"):
            for picture in ("fitness.png", "predicted.png"):
                with open(os.path.join(out, picture), "rb") as png:
                    check.expect(png.read(8) == PNG_SIGNATURE, f"{picture} is not a PNG file")
        else:
            print("gnuplot is missing: the pictures are not checked")

        # Without gnuplot on the PATH: one line, and every other file (in a
        # folder named with a trailing slash).
        bare = os.path.join(folder, "bare")
        _, _, stderr = sr_test.run("fit", train, "--target", "target", "--population", "20", "--generations", "1",
                                   "--quiet", "--out", bare + "/", "--plot", env={"PATH": "/nonexistent"},
                                   check_status=0)
        check.expect(stderr == "mox-sr: gnuplot is not installed (apt-get install gnuplot-nox), so no plots are "
                     "drawn\n", f"without gnuplot: {stderr!r}")
        files = sorted(os.listdir(bare))
        check.expect("run.json" in files and not any(f.endswith(".png") for f in files), f"without gnuplot: {files}")

        # predict gives back the training and test measures of run.json.
        for rows, path in (("train", train), ("test", test)):
            predictions = os.path.join(folder, f"{rows}_predictions.csv")
            _, table, _ = sr_test.run("predict", os.path.join(out, "model.json"), path, "--target", "target", "-o",
                                      predictions, check_status=0)
            recorded = run["result"][rows]
            measured = measures(column(predictions, "prediction"), column(path, "target"))
            for name in ("r2", "rmse", "mae"):
                check.expect(close(recorded[name], measured[name]),
                             f"{rows} {name}: run.json {recorded[name]}, predictions {measured[name]}")
            printed = [cells[2].strip() for cells in (line.split("|") for line in table.splitlines())
                       if len(cells) > 2 and cells[1].strip() == "R2"]
            check.expect(printed == [f"{recorded['r2']:.6g}"], f"predict's table: {table}")

        # The same predictions from the columns in another order.
        with open(test, newline="") as table:
            rows = list(csv.reader(table))
        shuffled = os.path.join(folder, "shuffled.csv")
        with open(shuffled, "w", newline="") as table:
            csv.writer(table).writerows([list(reversed(r)) for r in rows])
        _, reordered, _ = sr_test.run("predict", os.path.join(out, "model.json"), shuffled, check_status=0)
        check.expect([float(v) for v in reordered.split()[1:]] == column(os.path.join(folder, "test_predictions.csv"),
                                                                           "prediction"),
                     "predictions change with the column order")

        # model.json names the accuracy of SLEEF's functions: one without it, as earlier builds wrote, predicts
        # with the precise ones it was fitted with; the fast ones give other last bits; another name is refused.
        precise = os.path.join(folder, "precise")
        sr_test.run("fit", train, "--target", "target", "--population", "1", "--generations", "1", "--functions",
                    "precise", "--seed-formula", "(mul (cos (mul bmi 97.3)) (sin (mul bp 61.1)))", "--quiet", "--out",
                    precise, check_status=0)
        with open(os.path.join(precise, "model.json")) as model_file:
            saved = json.load(model_file)
        check.expect(saved["functions"] == "precise", f"model.json's functions: {saved.get('functions')}")
        _, expected, _ = sr_test.run("predict", os.path.join(precise, "model.json"), test, check_status=0)

        def predicted_with(functions):
            changed = dict(saved)
            changed.pop("functions")
            if functions is not None:
                changed["functions"] = functions
            path = sr_test.write(os.path.join(folder, f"model_{functions}.json"), json.dumps(changed))
            return sr_test.run("predict", path, test)

        check.expect(predicted_with(None)[1] == expected, "a model without \"functions\" is not predicted as precise")
        check.expect(predicted_with("fast")[1] != expected, "the fast functions predict the precise ones' bits")
        status, _, error = predicted_with("rough")
        check.expect(status == 2 and "\"functions\" is neither" in error, f"an unknown accuracy: {status} {error}")

        # A language of one's own: printed after the table, in export.EXT and in run.json.
        language = sr_test.write(os.path.join(folder, "wolfram.lang"), "\n".join([
            "%language wolfram", "%extension wl", "%op add atom Plus[${a}, ${b}]", "%op sub atom Subtract[${a}, ${b}]",
            "%op mul atom Times[${a}, ${b}]", "%op div atom Divide[${a}, ${b}]", "%op sin atom Sin[${a}]",
            "%op cos atom Cos[${a}]", "%op exp atom Exp[${a}]", "%op log atom Log[${a}]", "%document",
            "${target}[${features}] := ${intercept} + ${slope} ${formula}", ""]))
        own = os.path.join(folder, "own")
        _, printed, _ = sr_test.run("fit", train, "--target", "target", "--population", "50", "--generations", "2",
                                    "--quiet", "--out", own, "--export-template", language, check_status=0)
        with open(os.path.join(own, "export.wl")) as exported, open(os.path.join(own, "run.json")) as own_run:
            text = exported.read()
            check.expect(text == json.load(own_run)["result"]["model"]["wolfram"], "export.wl is not run.json's")
        check.expect(text.startswith("target[age, sex, bmi, bp, s1, s2, s3, s4, s5, s6] := ") and text in printed,
                     f"the export of one's own language: {text!r}")

        # The Python export, in double precision, measures about the same.
        namespace = {}
        exec(model["python"], namespace)
        with open(test, newline="") as table:
            features = [[float(v) for v in r[:-1]] for r in list(csv.reader(table))[1:]]
        python_r2 = measures([namespace["model"](x) for x in features], column(test, "target"))["r2"]
        check.expect(abs(python_r2 - run["result"]["test"]["r2"]) < 1e-4,
                     f"the Python export's R2 {python_r2} is not run.json's {run['result']['test']['r2']}")
    check.finish()


if __name__ == "__main__":
    raise SystemExit(main())
