"""Tables as others write them, from Debian's python3-statsmodels: the
delimiter (comma, semicolon, tab, or a bar in a copy) is detected from the
first lines and recorded in run.json, or given by --delimiter; a byte-order
mark is skipped; a file without a header is named as such and read with
--no-header, by fit and by predict."""

import csv
import json
import os
import sys

import sr_test

SHIPPED = "/usr/lib/python3/dist-packages/statsmodels/datasets"
SMALL = ["--population", "20", "--generations", "1"]


def fit(data, target, out, *args):
    status, _, stderr = sr_test.run("fit", data, "--target", target, *SMALL, "--out", out, *args)
    run = None
    if status == 0:
        with open(os.path.join(out, "run.json")) as run_file:
            run = json.load(run_file)
    return status, stderr, run


def main():
    if not os.path.isdir(SHIPPED):
        sys.exit(sr_test.left_out("python3-statsmodels' datasets are missing"))
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        stackloss = os.path.join(SHIPPED, "stackloss", "stackloss.csv")
        with open(stackloss, newline="") as table:
            rows = list(csv.reader(table))
        barred = os.path.join(folder, "stackloss_bar.csv")
        with open(barred, "w", newline="") as out:
            csv.writer(out, delimiter="|").writerows(rows)
        headless = os.path.join(folder, "stackloss_headless.csv")
        with open(headless, "w", newline="") as out:
            csv.writer(out).writerows(rows[1:])

        # (table, target, options, delimiter, the note on standard error, a
        # column the header must give)
        cases = [
            (os.path.join(SHIPPED, "anes96", "anes96.csv"), "'vote'", [], "\t", "as tab-separated", "'popul'"),
            (os.path.join(SHIPPED, "modechoice", "modechoice.csv"), "choice", [], ";", "as semicolon-separated",
             "ttme"),
            (os.path.join(SHIPPED, "modechoice", "modechoice.csv"), "choice", ["--delimiter", ";"], ";", None, "hinc"),
            (stackloss, "STACKLOSS", [], ",", None, "AIRFLOW"),
            (barred, "STACKLOSS", [], "|", "as bar-separated", "ACIDCONC"),
            (os.path.join(SHIPPED, "danish_data", "data.csv"), "lrm", ["--features", "lry,lpy,ibo,ide"], ",", None,
             "period"),
            (headless, "x0", ["--no-header"], ",", None, "x3"),
        ]
        for index, (table, target, options, delimiter, note, column) in enumerate(cases):
            name = f"{os.path.basename(table)} {' '.join(options)}"
            status, stderr, run = fit(table, target, os.path.join(folder, f"out{index}"), *options)
            check.expect(status == 0, f"{name}: exit status {status}: {stderr}")
            if run is None:
                continue
            check.expect(run["data"]["delimiter"] == delimiter, f"{name}: delimiter {run['data']['delimiter']!r}")
            check.expect(column in run["data"]["columns"], f"{name}: columns {run['data']['columns']}")
            check.expect(note is None or f"read {table} {note}" in stderr, f"{name}: no note in {stderr!r}")
            check.expect(note is not None or "-separated" not in stderr, f"{name}: a note in {stderr!r}")
            check.expect(run["data"]["header"] == ("--no-header" not in options), f"{name}: header {run['data']}")

        # Without --no-header, the first row is taken for names, and the
        # message says so; predict reads the same layout.
        status, _, stderr = sr_test.run("fit", headless, "--target", "x0", *SMALL)
        check.expect(status == 2 and "as if the file had no header: with --no-header its columns are x0, x1" in stderr,
                     f"no header: {status} {stderr!r}")
        model = os.path.join(folder, f"out{len(cases) - 1}", "model.json")
        status, stdout, stderr = sr_test.run("predict", model, headless, "--no-header")
        check.expect(status == 0 and stdout.count("\n") == len(rows), f"predict --no-header: {status} {stderr!r}")
    check.finish()


if __name__ == "__main__":
    main()
