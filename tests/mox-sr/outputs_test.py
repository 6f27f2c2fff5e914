"""What fit writes, read with standard readers, on the diabetes table of
python3-sklearn: run.json, generations.csv, predictions.csv and pareto.csv
parse, --plot draws PNG files (or says in one line that gnuplot is missing),
predict reproduces the measures of the selected model and of every entry of
the front (--size, --model) from model.json, on columns in any order, and
the Python export computes the same model. Then the limits on every tree,
a prediction that overflows, and the Pareto table in terminals of 80 and
200 columns."""

import csv
import json
import math
import os
import shutil
import unicodedata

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


def literal(token):
    """Whether a token of a prefix form is a number."""
    try:
        float(token)
        return True
    except ValueError:
        return False


def close(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(1.0, abs(a), abs(b))


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        split = split_diabetes(folder)
        if split is None:
            return sr_test.left_out("python3-sklearn's diabetes table is missing")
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
        check.expect(run["data"]["rows"]["train"] == 298 and run["data"]["rows"]["validation"] == 33 and
                     run["data"]["rows"]["test"] == 111, f"run.json's rows: {run['data']['rows']}")
        model = run["result"]["model"]
        for form in ("prefix", "infix", "c", "latex", "python"):
            check.expect(model.get(form), f"run.json has no {form} form")
        check.expect(run["runtime"]["seconds"] > 0 and run["runtime"]["threads"] >= 1, "run.json's runtime")
        # The Pareto front: sizes grow as training errors fall, one entry is
        # the selected model, and every entry has every form.
        pareto = run["result"]["pareto"]
        selection = run["result"]["selection"]
        check.expect(len(pareto) > 1, "run.json's Pareto front is empty")
        check.expect(all(a["size"] < b["size"] and a["train"]["rmse"] > b["train"]["rmse"]
                         for a, b in zip(pareto, pareto[1:])), f"run.json's Pareto front is not ordered: {pareto}")
        selected = [e for e in pareto if e["selected"]]
        check.expect(len(selected) == 1 and selected[0]["size"] == model["size"] == selection["selected"] and
                     selected[0]["infix"] == model["infix"], f"the selected entry is not the model: {selection}")
        check.expect(selection["accuracy"] == pareto[-1]["size"] and selection["rule"] == "mdl" and
                     selection["error"] == "training and validation", f"run.json's selection: {selection}")
        # "bic": the least n·ln(mse) + size·ln(n) over the 331 training and
        # validation rows together.
        def pooled(entry):
            return (298 * entry["train"]["rmse"] ** 2 + 33 * entry["validation"]["rmse"] ** 2) / 331
        def criterion(entry):
            return 331 * math.log(pooled(entry)) + entry["size"] * math.log(331)
        check.expect(min(pareto, key=criterion)["size"] == selection["bic"],
                     f"the bic entry is not the least criterion: {[(e['size'], criterion(e)) for e in pareto]}")
        # "mdl": the least n·ln(mse) + 2·size·ln(k) + literals·ln(n) over the
        # same rows, each node one of k operators, features and the literal.
        choices = len(run["config"]["ops"]) + 10 + 1
        def length(entry):
            literals = sum(literal(token) for token in entry["prefix"].replace("(", " ").replace(")", " ").split())
            return 331 * math.log(pooled(entry)) + 2 * entry["size"] * math.log(choices) + literals * math.log(331)
        check.expect(min(pareto, key=length)["size"] == selection["mdl"] == model["size"],
                     f"the mdl entry is not the least length: {[(e['size'], length(e)) for e in pareto]}")
        for entry in pareto:
            check.expect(all(entry.get(form) for form in ("prefix", "infix", "c", "latex", "python")),
                         f"the entry of size {entry['size']} lacks a form")
        marked = [line for line in stdout.splitlines() if line.startswith("| * |")]
        check.expect(len(marked) == 1 and f"| {model['size']} " in marked[0].replace("  ", " "),
                     f"the printed front does not mark the selected row: {marked}")
        check.expect([int(g["generation"]) for g in generations] == list(range(11)), "generations.csv's rows")
        for g in generations:
            check.expect(all(math.isfinite(float(v)) for v in g.values()), f"generations.csv row {g}")
        # The most accurate entry is at least as accurate as every generation's best.
        check.expect(all(float(g["best_rmse"]) >= pareto[-1]["train"]["rmse"] * (1 - 1e-12) for g in generations),
                     "a generation is better than the front's most accurate entry")
        check.expect(model["infix"] in stdout, "the infix formula is not printed")

        # predictions.csv: every row of both files once, with its split.
        with open(os.path.join(out, "predictions.csv"), newline="") as table:
            predicted = list(csv.DictReader(table))
        by_split = {split: sorted(int(r["row"]) for r in predicted if r["split"] == split)
                    for split in ("train", "validation", "test")}
        check.expect(sorted(by_split["train"] + by_split["validation"]) == list(range(331)) and
                     len(by_split["validation"]) == 33 and by_split["test"] == list(range(111)),
                     "predictions.csv does not hold every row once with its split")
        with open(os.path.join(out, "pareto.csv"), newline="") as table:
            front_rows = list(csv.DictReader(table))
        check.expect([int(r["size"]) for r in front_rows] == [e["size"] for e in pareto] and
                     [r["selected"] for r in front_rows].count("1") == 1, "pareto.csv is not the front")

        if shutil.which("gnuplot"):
            for picture in ("fitness.png", "pareto.png", "predicted.png"):
                with open(os.path.join(out, picture), "rb") as png:
                    check.expect(png.read(8) == PNG_SIGNATURE, f"{picture} is not a PNG file")
        else:
            check.expect(sr_test.left_out("gnuplot is missing: the pictures are not checked") == sr_test.SKIP,
                         "gnuplot is missing")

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
        # predict gives back the measures of run.json on each split's rows,
        # and prints them.
        for rows, path in (("train", train), ("validation", train), ("test", test)):
            predictions = os.path.join(folder, f"{rows}_predictions.csv")
            _, table, _ = sr_test.run("predict", os.path.join(out, "model.json"), path, "--target", "target", "-o",
                                      predictions, check_status=0)
            recorded = run["result"][rows]
            values, actual = column(predictions, "prediction"), column(path, "target")
            split = by_split[rows]
            measured = measures([values[i] for i in split], [actual[i] for i in split])
            for name in ("r2", "rmse", "mae"):
                check.expect(close(recorded[name], measured[name]),
                             f"{rows} {name}: run.json {recorded[name]}, predictions {measured[name]}")
            if rows == "test":
                printed = [cells[2].strip() for cells in (line.split("|") for line in table.splitlines())
                           if len(cells) > 2 and cells[1].strip() == "R2"]
                check.expect(printed == [f"{recorded['r2']:.6g}"], f"predict's table: {table}")

        # Every entry of the front by --size, and the rules' by --model.
        target = column(test, "target")
        for entry in pareto:
            _, values, _ = sr_test.run("predict", os.path.join(out, "model.json"), test, "--size", entry["size"],
                                       check_status=0)
            measured = measures([float(v) for v in values.split()[1:]], target)
            check.expect(close(entry["test"]["rmse"], measured["rmse"]),
                         f"predict --size {entry['size']}: RMSE {measured['rmse']}, not {entry['test']['rmse']}")
        for rule in ("mdl", "bic", "best", "accuracy"):
            _, values, _ = sr_test.run("predict", os.path.join(out, "model.json"), test, "--model", rule,
                                       check_status=0)
            entry = next(e for e in pareto if e["size"] == selection[rule])
            check.expect(close(entry["test"]["rmse"], measures([float(v) for v in values.split()[1:]], target)["rmse"]),
                         f"predict --model {rule} is not the entry of size {selection[rule]}")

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
        formula = "(mul (cos (mul bmi 97.3)) (sin (mul bp 61.1)))"
        sr_test.run("fit", train, "--target", "target", "--population", "1", "--generations", "1", "--functions",
                    "precise", "--seed-formula", formula, "--quiet", "--out",
                    precise, check_status=0)
        with open(os.path.join(precise, "model.json")) as model_file:
            saved = json.load(model_file)
        check.expect(saved["functions"] == "precise", f"model.json's functions: {saved.get('functions')}")

        # The seeded formula, whose values SLEEF's functions decide, in place of the lone feature that the
        # front may hand over.
        saved["tree"] = formula
        _, expected, _ = sr_test.run("predict", sr_test.write(os.path.join(folder, "model_precise.json"),
                                                              json.dumps(saved)), test, check_status=0)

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
            "%op cos atom Cos[${a}]", "%op exp atom Exp[${a}]", "%op log atom Log[Abs[${a}]]", "%op sqrt atom Sqrt[Abs[${a}]]",
            "%op square atom Power[${a}, 2]", "%document",
            "${target}[${features}] := ${intercept} + ${slope} ${formula}", ""]))
        own = os.path.join(folder, "own")
        _, printed, _ = sr_test.run("fit", train, "--target", "target", "--population", "50", "--generations", "2",
                                    "--quiet", "--out", own, "--export-template", language, check_status=0)
        with open(os.path.join(own, "export.wl")) as exported, open(os.path.join(own, "run.json")) as own_run:
            text = exported.read()
            check.expect(text == json.load(own_run)["result"]["model"]["wolfram"], "export.wl is not run.json's")
        check.expect(text.startswith("target[age, sex, bmi, bp, s1, s2, s3, s4, s5, s6] := ") and text in printed,
                     f"the export of one's own language: {text!r}")

        # The Python export computes predict's values.
        namespace = {}
        exec(model["python"], namespace)
        with open(test, newline="") as table:
            features = [[float(v) for v in r[:-1]] for r in list(csv.reader(table))[1:]]
        python_values = [namespace["model"](x) for x in features]
        predicted = column(os.path.join(folder, "test_predictions.csv"), "prediction")
        check.expect(all(close(a, b, 1e-5) for a, b in zip(python_values, predicted)),
                     "the Python export differs from predict by more than 1e-5")

        check_limits(check, folder, train)
        check_budget_and_sample(check, folder, train)
        check_overflow(check, folder)
        check_lone_features(check, folder)
        check_widths(check, folder)
    check.finish()


def check_limits(check, folder, train):
    """--max-size and --max-depth hold in every generation, the first included."""
    out = os.path.join(folder, "limited")
    sr_test.run("fit", train, "--target", "target", "--population", "200", "--generations", "3", "--max-size", "9",
                "--max-depth", "4", "--quiet", "--out", out, check_status=0)
    with open(os.path.join(out, "generations.csv"), newline="") as table:
        sizes = [int(g["best_size"]) for g in csv.DictReader(table)]
    with open(os.path.join(out, "run.json")) as run_file:
        pareto = json.load(run_file)["result"]["pareto"]
    check.expect(max(sizes) <= 9 and all(e["size"] <= 9 and e["depth"] <= 4 for e in pareto),
                 f"--max-size 9 --max-depth 4: sizes {sizes}, front {[(e['size'], e['depth']) for e in pareto]}")


def check_budget_and_sample(check, folder, train):
    """--evaluations ends the run with the generation that reaches it; --sample-rows bounds the rows the search
    fits, while the model is measured on every training row."""
    out = os.path.join(folder, "budget")
    sr_test.run("fit", train, "--target", "target", "--population", "100", "--evaluations", "1000",
                "--optimise-literals", "0", "--sample-rows", "40", "--quiet", "--out", out, check_status=0)
    with open(os.path.join(out, "run.json")) as run_file:
        run = json.load(run_file)
    result, rows = run["result"], run["data"]["rows"]
    check.expect((result["stopped_by"], result["evaluations"], result["generations"]) == ("evaluations", 1000, 9),
                 f"a budget of 1000 evaluations of 100 individuals: {result['stopped_by']}, {result['evaluations']}, "
                 f"{result['generations']} generations")
    with open(os.path.join(out, "predictions.csv"), newline="") as table:
        trained = [r for r in csv.DictReader(table) if r["split"] == "train"]
    rmse = math.sqrt(sum((float(r["actual"]) - float(r["predicted"])) ** 2 for r in trained) / len(trained))
    check.expect(rows["search"] == 40 and len(trained) == rows["train"] > 40 and
                 close(rmse, result["train"]["rmse"], 1e-9),
                 f"--sample-rows 40: {rows}, the training RMSE {result['train']['rmse']} against {rmse} on "
                 f"{len(trained)} rows")


def check_lone_features(check, folder):
    """The front holds the best feature alone, scaled, which the search never
    makes: here every tree it made overflows, and the fit hands over b."""
    rows = "".join(f"{(i * 7) % 11},{i / 10},{3 * i / 10 + 1 + (i % 3) / 100}\n" for i in range(40))
    data = sr_test.write(os.path.join(folder, "lone.csv"), "a,b,y\n" + rows)
    overflow = "(exp (exp (exp (exp (add a 9)))))"
    out = os.path.join(folder, "lone")
    sr_test.run("fit", data, "--target", "y", "--population", "2", "--generations", "1", "--seed-formula", overflow,
                "--seed-formula", overflow, "--quiet", "--out", out, check_status=0)
    with open(os.path.join(out, "run.json")) as run_file:
        pareto = json.load(run_file)["result"]["pareto"]
    check.expect([(e["size"], e["prefix"], e["selected"]) for e in pareto] == [(1, "b", True)],
                 f"the front of lone features: {pareto}")


def check_overflow(check, folder):
    """A model that overflows on test rows: the report counts them."""
    train = sr_test.write(os.path.join(folder, "small.csv"),
                          "x,y\n" + "".join(f"{i / 10},{math.exp(math.exp(i / 10))}\n" for i in range(12)))
    test = sr_test.write(os.path.join(folder, "large.csv"), "x,y\n0.5,1.5\n50,51\n60,61\n")
    out = os.path.join(folder, "overflow")
    _, stdout, _ = sr_test.run("fit", train, "--test", test, "--target", "y", "--population", "1", "--generations",
                               "1", "--seed-formula", "(exp (exp x))", "--ops", "exp", "--quiet", "--out", out,
                               check_status=0)
    with open(os.path.join(out, "run.json")) as run_file:
        measured = json.load(run_file)["result"]["test"]
    check.expect(measured["non_finite"] == 2 and measured["r2"] is None, f"run.json's test measures: {measured}")
    rows = [line for line in stdout.splitlines() if "not finite" in line]
    check.expect(rows and rows[0].split("|")[-2].strip() == "2", f"the report does not count the rows: {stdout}")


def width(text):
    """The columns a terminal gives `text`."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def check_widths(check, folder):
    """The Pareto table in terminals of 80 and 200 columns, with feature names
    that take more bytes than columns."""
    rows = "".join(f"{i},{(i * 7) % 11},{i * i + (i * 7) % 11}\n" for i in range(40))
    data = sr_test.write(os.path.join(folder, "wide.csv"), "température,体重,y\n" + rows)
    for columns in (80, 200):
        env = dict(os.environ, COLUMNS=str(columns))
        _, stdout, _ = sr_test.run("fit", data, "--target", "y", "--population", "200", "--generations", "5",
                                   "--quiet", env=env, check_status=0)
        lines = stdout.splitlines()
        start = next(i for i, line in enumerate(lines) if "Pareto front" in line)
        table = lines[start:]
        table = table[:next(i for i, line in enumerate(table) if i > 2 and line.startswith("+")) + 1]
        widths = {width(line) for line in table}
        check.expect(len(widths) == 1 and max(widths) <= columns,
                     f"COLUMNS={columns}: the table's lines take {sorted(widths)} columns")


if __name__ == "__main__":
    raise SystemExit(main())
