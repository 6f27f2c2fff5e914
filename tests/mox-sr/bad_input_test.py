"""Each kind of bad input: one line on standard error that names the fault
(and the file, row and column where they apply), exit status 2, and nothing
in --out."""

import os

import sr_test

GOOD = "x,y,z\n1,2,3\n2,4,1\n3,7,2\n4,8,5\n5,11,3\n6,12,8\n7,15,1\n8,17,9\n"
MODEL = ('{"format": "mox-sr model", "version": 1, "target": "y", "features": ["x", "w"], '
         '"ops": ["add"], "tree": "(add x w)", "intercept": 0, "slope": 1}')
FRONT = ('{"format": "mox-sr model", "version": 2, "target": "y", "features": ["x", "z"], "ops": ["add"], '
         '"tree": "x", "intercept": 0, "slope": 1, "select": "best", "size": 1, "best": 1, "accuracy": 3, '
         '"front": [{"size": 1, "tree": "x", "intercept": 0, "slope": 1}, '
         '{"size": 3, "tree": "(add x z)", "intercept": 0, "slope": 1}]}')
# A form that parses but does not expand: an unknown function.
UNEXPANDED = "%language own\n%op add 12 left ${a} + ${NOPE(b)}\n"

# (name, files to write, arguments, text the message must hold). In the
# arguments, FILE/name stands for a written file and OUT for the --out folder.
CASES = [
    ("missing file", {}, ["fit", "FILE/none.csv", "--target", "y"], "none.csv: cannot open: No such file or directory"),
    ("folder as data", {}, ["fit", "FILE/", "--target", "y"], ": cannot read: it is a directory"),
    ("empty file", {"d.csv": ""}, ["fit", "FILE/d.csv", "--target", "y"], "d.csv: the file is empty"),
    ("header only", {"d.csv": "x,y\r\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv: the file has a header but no rows"),
    ("ragged row", {"d.csv": "x,y,z\n1,2,3\n4,5\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: the row has 2 cells where the header has 3"),
    ("not a number", {"d.csv": "x,y\n1,2\n\"1,5\",3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 1 ('x'): the cell '1,5' is not a number"),
    ("NaN", {"d.csv": "x,y\n1,2\n2,nan\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 2 ('y'): the cell 'nan' is not a finite number"),
    ("infinity", {"d.csv": "x,y\n1,2\n-inf,3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 1 ('x'): the cell '-inf' is not a finite number"),
    ("empty cell", {"d.csv": "x,y\n1,2\n,3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 1 ('x'): the cell '' is empty"),
    ("out of float range", {"d.csv": "x,y\n1,2\n1e300,3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 1 ('x'): the cell '1e300' is out of single precision's range"),
    ("unclosed quote", {"d.csv": "x,y\n1,2\n\"3,4\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:3: column 1: the quoted cell is never closed"),
    ("unknown target", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "w"],
     "d.csv: no column 'w' for the target (the columns are x, y, z)"),
    ("unknown feature", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,q"],
     "d.csv: no column 'q' for the feature"),
    ("feature named twice", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,x"],
     "the feature 'x' is named twice"),
    ("target as feature", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,y"],
     "the target 'y' cannot also be a feature"),
    ("duplicate columns", {"d.csv": "x,y,x\n1,2,3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:1: the column name 'x' appears twice (columns 1 and 3)"),
    ("constant target", {"d.csv": "x,y\n1,4\n2,4\n3,4\n4,4\n5,4\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv: the target 'y' is constant (4 on every training row)"),
    ("too few rows", {"d.csv": "x,y\n1,2\n2,3\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv: 2 rows are too few for a test fraction of 0.25"),
    ("too few rows to validate", {"d.csv": "x,y\n1,2\n2,3\n3,5\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv: 2 rows are too few for a validation fraction of 0.1 (3 needed: 1 to validate and 2 to train on)"),
    ("validation fraction of 1", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--validation-fraction", "1"],
     "--validation-fraction"),
    ("select tolerance below 1", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--select-tolerance", "0.5"],
     "--select-tolerance"),
    ("unknown select rule", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--select", "simplest"],
     "--select"),
    ("seed formula over the size limit", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--max-size", "4", "--seed-formula", "(add x (mul z z))"],
     "--seed-formula '(add x (mul z z))': 5 nodes in 3 levels, over the limits of --max-size 4 and --max-depth 12"),
    ("seed formula over the depth limit", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--max-depth", "2", "--seed-formula", "(add x (mul z z))"],
     "5 nodes in 3 levels, over the limits of --max-size 50 and --max-depth 2"),
    ("depth limit of 1", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--max-depth", "1"],
     "--max-depth 1 admits no tree"),
    ("size limit of 2", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--max-size", "2"],
     "--max-size 2 is too small for an operator with its arguments"),
    ("export template that does not expand", {"d.csv": GOOD, "t.lang": UNEXPANDED},
     ["fit", "FILE/d.csv", "--target", "y", "--ops", "add", "--export-template", "FILE/t.lang"],
     "cannot write the model in own: "),
    ("predict a size the front lacks", {"m.json": FRONT, "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "--size", "2"], "m.json: no model of size 2 (the front has sizes 1, 3)"),
    ("predict a size of one model", {"m.json": MODEL, "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "--size", "3"], "m.json: a model file of version 1 holds one model"),
    ("predict by an unknown rule", {"m.json": FRONT, "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "--model", "simplest"], "--model"),
    ("model of other features", {"m.json": MODEL, "d.csv": GOOD}, ["predict", "FILE/m.json", "FILE/d.csv"],
     "d.csv: no column 'w' for the feature of the model"),
    ("model not JSON", {"m.json": "{", "d.csv": GOOD}, ["predict", "FILE/m.json", "FILE/d.csv"], "m.json: not JSON"),
    ("model without tree", {"m.json": MODEL.replace('"tree"', '"trees"'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], "m.json: not a mox-sr model"),
    ("unknown operator", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--ops", "add,pow"],
     "unknown operator 'pow' in --ops"),
    ("no operator", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--ops", ","], "--ops names no operator"),
    ("zero population", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--population", "0"],
     "--population must be at least 1 (got 0)"),
    ("negative generations", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--generations", "-3"],
     "--generations must be at least 1 (got -3)"),
    ("bad seed formula", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--seed-formula", "(add x q)"],
     "--seed-formula '(add x q)': column 8: unknown operator 'q'"),
    ("export template without a form", {"d.csv": GOOD, "t.lang": "%op add 1 left ${a} + ${b}\n"},
     ["fit", "FILE/d.csv", "--target", "y", "--ops", "add,sub", "--export-template", "FILE/t.lang"],
     "t.lang: no form for the operator 'sub' of --ops"),
    ("malformed export template", {"d.csv": GOOD, "t.lang": "%op add\n"},
     ["fit", "FILE/d.csv", "--target", "y", "--export-template", "FILE/t.lang"],
     "t.lang: line 1: %op needs a name"),
    ("out is a file", {"d.csv": GOOD, "o": "x"}, ["fit", "FILE/d.csv", "--target", "y", "--out", "FILE/o"],
     "--out", ),
    ("unknown flag", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--colour"], "--colour"),
    ("unknown selection", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--selection", "roulette"],
     "--selection"),
    ("size pressure above 2", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--size-pressure", "2.5"],
     "--size-pressure"),
    ("lexicase on too many errors", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--selection", "lexicase", "--population", "100000000"],
     "--selection lexicase keeps an error for every training row of every individual"),
]


def main():
    check = sr_test.checks()
    for name, files, arguments, message in CASES:
        with sr_test.temporary_folder() as folder:
            for file, text in files.items():
                sr_test.write(os.path.join(folder, file), text)
            out = os.path.join(folder, "out")
            args = [a.replace("FILE/", folder + "/") for a in arguments]
            if args[0] == "fit" and "--out" not in args:
                args += ["--out", out]
            status, stdout, stderr = sr_test.run(*args)
            lines = stderr.splitlines()
            check.expect(status == 2, f"{name}: exit status {status}, not 2")
            check.expect(len(lines) == 1, f"{name}: {len(lines)} lines on standard error: {stderr!r}")
            check.expect(message in stderr, f"{name}: {message!r} is not in {stderr!r}")
            check.expect(stderr.startswith("mox-sr: "), f"{name}: the message does not start with 'mox-sr: '")
            check.expect(stdout == "", f"{name}: wrote {stdout!r} on standard output")
            left = sorted(set(os.listdir(folder)) - set(files))
            check.expect(left == [], f"{name}: left {left} behind")

    # The same cells are dropped with --drop-invalid, which says how many.
    with sr_test.temporary_folder() as folder:
        data = sr_test.write(os.path.join(folder, "d.csv"), GOOD + "9,nan,1\n10,,2\n11,20,x\n")
        status, _, stderr = sr_test.run("fit", data, "--target", "y", "--drop-invalid", "--generations", "2",
                                        "--population", "20", "--out", os.path.join(folder, "out"))
        check.expect(status == 0, f"--drop-invalid: exit status {status}: {stderr}")
        check.expect(f"dropped 3 of the 11 rows of {data} for invalid cells" in stderr,
                     f"--drop-invalid: no count in {stderr!r}")
    check.finish()


if __name__ == "__main__":
    main()
