"""The same seed and data give the same run with one thread, three and
every core, by tournaments and by lexicase, with restarts: run.json (but for
its runtime), generations.csv (but for its timings), model.json and
predictions.csv."""

import csv
import json
import os

import sr_test

TIMINGS = ("evaluations_per_second", "elapsed_seconds")


def outputs(folder):
    with open(os.path.join(folder, "run.json")) as run_file:
        run = json.load(run_file)
    del run["runtime"]
    run["config"]["out"] = None
    with open(os.path.join(folder, "generations.csv"), newline="") as table:
        generations = [{k: v for k, v in row.items() if k not in TIMINGS} for row in csv.DictReader(table)]
    texts = {}
    for name in ("model.json", "predictions.csv", "model.c"):
        with open(os.path.join(folder, name)) as f:
            texts[name] = f.read()
    return run, generations, texts


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        data = sr_test.diabetes_csv(folder)
        if data is None:
            data = os.path.join(sr_test.benchmarks(folder), "keijzer6_train.csv")
            target = "y"
        else:
            target = "target"
        # Lexicase's row errors and its selection's work on every thread too.
        for selection in ("tournament", "lexicase"):
            runs = []
            for threads in ("1", "3", "0"):
                out = os.path.join(folder, selection + threads)
                sr_test.run("fit", data, "--target", target, "--seed", "11", "--population", "400", "--generations",
                            "12", "--ops", "add,sub,mul,div,sin,exp,log,sqrt,tanh", "--selection", selection,
                            "--restart-after", "2", "--threads", threads, "--quiet", "--out", out, check_status=0)
                runs.append(outputs(out))
            check.expect(runs[0][0]["result"]["restarts"], f"--selection {selection}: no restart")
            for threads, other in zip(("3", "every core"), runs[1:]):
                for part, name in zip(range(3), ("run.json", "generations.csv", "model files")):
                    check.expect(runs[0][part] == other[part],
                                 f"--selection {selection}: {name} differs between 1 thread and {threads}")
    check.finish()


if __name__ == "__main__":
    main()
