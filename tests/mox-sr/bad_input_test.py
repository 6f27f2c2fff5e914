"""Each kind of bad input: one short line on standard error that names the
fault (and the file, row and column where they apply), exit status 2, and
nothing in --out: refused before any search."""

import json
import os
import re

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

MODEL_XZ = MODEL.replace('"w"', '"z"').replace("(add x w)", "(add x z)")
WIDE = ",".join(f"c{i}" for i in range(99999)) + ",c1\n" + ",".join("1" for _ in range(100000)) + "\n"

# (name, files to write, arguments, text the message must hold[, text it must
# not hold]). In the arguments and the message, FILE/name stands for a
# written file.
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
     "d.csv: no column 'w' for the target (the columns are 'x', 'y', 'z')"),
    ("unknown feature", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,q"],
     "d.csv: no column 'q' for the feature"),
    ("feature named twice", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,x"],
     "the feature 'x' is named twice"),
    ("target as feature", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--features", "x,y"],
     "the target 'y' cannot also be a feature"),
    ("unknown weights", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--weights", "w"],
     "d.csv: no column 'w' for the weights"),
    ("target as weights", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--weights", "y"],
     "the target 'y' cannot also be the weights"),
    ("weights as feature", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--weights", "z", "--features", "x,z"],
     "the weights 'z' cannot also be a feature"),
    ("negative weight", {"d.csv": GOOD.replace("4,8,5", "4,8,-5")}, ["fit", "FILE/d.csv", "--target", "y", "--weights", "z"],
     "d.csv:5: column 3 ('z'): the cell '-5' is negative: a weight is 0 or more"),
    ("weightless training rows", {"d.csv": GOOD.replace(",3\n", ",0\n").replace(",1\n", ",0\n")
                                  .replace(",2\n", ",0\n").replace(",5\n", ",0\n").replace(",8\n", ",0\n")
                                  .replace(",9\n", ",0\n")},
     ["fit", "FILE/d.csv", "--target", "y", "--weights", "z"], "d.csv: the training rows all weigh 0"),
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
    ("predict by bic from an older file", {"m.json": FRONT, "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "--model", "bic"],
     "m.json: written before --select bic, it names no model for \"bic\"; --size N evaluates an entry of its front"),
    ("predict by mdl from an older file", {"m.json": FRONT.replace('"best": 1', '"bic": 1, "best": 1'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "--model", "mdl"],
     "m.json: written before --select mdl, it names no model for \"mdl\"; --size N evaluates an entry of its front"),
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
     "--population: must be a whole number from 1 to 18446744073709551615 (got 0)"),
    ("negative generations", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--generations", "-3"],
     "--generations: must be a whole number from 0 to 18446744073709551615 (got -3)"),
    ("negative evaluations", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--evaluations", "-1"],
     "--evaluations: must be a whole number from 0 to 18446744073709551615 (got -1)"),
    ("negative sample", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--sample-rows", "-5"],
     "--sample-rows: must be a whole number from 0 to 18446744073709551615 (got -5)"),
    ("no end", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--evaluations", "0", "--generations", "0"],
     "--evaluations 0, --generations 0 and --time-limit 0 give the run no end"),
    ("restarts on islands", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--islands", "--restart-after", "5"],
     "--restart-after excludes --islands"),
    ("unknown crossover", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--crossover", "uniform"],
     "--crossover"),
    ("unknown mutation", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--mutations", "subtree=1,swap=1"],
     "--mutations: 'swap=1' is not kind=share"),
    ("mutation twice", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--mutations", "point=1,point=2"],
     "--mutations names 'point' twice"),
    ("negative mutation share", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--mutations", "hoist=-1"],
     "--mutations: the share of hoist is '-1', not a number of at least 0"),
    ("no mutation share", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--mutations", "subtree=0"],
     "--mutations gives no kind of mutant a share"),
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
    # Where the output cannot go, told before the run.
    ("out under a file", {"d.csv": GOOD, "o": "x"}, ["fit", "FILE/d.csv", "--target", "y", "--out", "FILE/o/sub"],
     "--out FILE/o/sub: 'FILE/o' is not a folder"),
    ("out holds a user's files", {"d.csv": GOOD, "o/notes.txt": "mine"},
     ["fit", "FILE/d.csv", "--target", "y", "--out", "FILE/o"],
     "--out FILE/o: the folder holds files that mox-sr did not write ('notes.txt'), which it would not touch: give a "
     "new or empty folder, or one that mox-sr wrote before"),
    ("checkpoint in a missing folder", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--checkpoint", "FILE/none/c.ckpt"],
     "--checkpoint FILE/none/c.ckpt: the folder 'FILE/none' does not exist"),
    ("checkpoint over a folder", {"d.csv": GOOD, "c/x": ""}, ["fit", "FILE/d.csv", "--target", "y", "--checkpoint", "FILE/c"],
     "--checkpoint FILE/c: it is a folder"),
    ("checkpoint over a device", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--checkpoint", "/dev/null"],
     "--checkpoint /dev/null: it is not a regular file"),
    ("predictions into a missing folder", {"m.json": MODEL_XZ, "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv", "-o", "FILE/none/p.csv"], "-o FILE/none/p.csv: the folder 'FILE/none' does not exist"),
    # Integers are read strictly.
    ("model version 3e22", {"m.json": MODEL_XZ.replace('"version": 1', '"version": 3e22'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], 'm.json: not a mox-sr model: "version" is 3e+22, not an integer from'),
    ("model version 1.9", {"m.json": MODEL_XZ.replace('"version": 1', '"version": 1.9'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], '"version" is 1.9, not an integer'),
    ("model version 2^32 + 1", {"m.json": MODEL_XZ.replace('"version": 1', '"version": 4294967297'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], '"version" is 4294967297, not an integer'),
    # Names are UTF-8; quotes are short, with control bytes escaped.
    ("header not UTF-8", {"d.csv": b"x,y\xff,z\n1,2,3\n2,4,1\n"}, ["fit", "FILE/d.csv", "--target", "z"],
     "d.csv:1: column 2: the name 'y\\xff' is not UTF-8 text"),
    ("a huge cell with a NUL byte", {"d.csv": "x,y\n1,2\n\"" + "a" * 100000 + "\0\",3\n"},
     ["fit", "FILE/d.csv", "--target", "y"], "d.csv:3: column 1 ('x'): the cell '" + "a" * 48 + "...' (100001 bytes) is not a number"),
    ("a NUL byte in a name", {"d.csv": "x,y\0z\n1,2\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "no column 'y' for the target (the columns are 'x', 'y\\x00z')"),
    ("a duplicate among 100,000 columns", {"d.csv": WIDE}, ["fit", "FILE/d.csv", "--target", "c5"],
     "d.csv:1: the column name 'c1' appears twice (columns 2 and 100000)"),
    # Only files, FIFOs and standard input are read.
    ("a device as the table", {}, ["fit", "/dev/zero", "--target", "y"],
     "/dev/zero: cannot read: not a regular file, a FIFO or standard input (-)"),
    ("a device as the model", {"d.csv": GOOD}, ["predict", "/dev/zero", "FILE/d.csv"], "/dev/zero: cannot read"),
    ("a device as the export template", {"d.csv": GOOD},
     ["fit", "FILE/d.csv", "--target", "y", "--export-template", "/dev/zero"], "/dev/zero: cannot read"),
    ("target out of float range", {"d.csv": GOOD + "9,1e300,1\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "d.csv:10: column 2 ('y'): the cell '1e300' is out of single precision's range"),
    ("a header of numbers", {"d.csv": "1,2,3\n4,5,6\n7,8,9\n"}, ["fit", "FILE/d.csv", "--target", "y"],
     "(the columns are '1', '2', '3'; its first line holds numbers, as if the file had no header: with --no-header "
     "its columns are x0, x1, ...)"),
    ("a delimiter of two characters", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--delimiter", ";;"],
     "--delimiter: must be one character other than a quote or a line break, or tab (got ';;')"),
    # Numbers on the command line are read strictly, with short messages.
    ("seed beyond 64 bits", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--seed", "99999999999999999999"],
     "--seed: must be a whole number from 0 to 18446744073709551615 (got 99999999999999999999)"),
    ("negative time limit", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--time-limit", "-1"],
     "--time-limit: must not be negative (got -1)"),
    ("negative depth", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--max-depth", "-1"],
     "--max-depth: must be a whole number from 0 to 18446744073709551615 (got -1)"),
    ("mistyped option", {"d.csv": GOOD}, ["fit", "FILE/d.csv", "--target", "y", "--generation", "5"],
     "The following arguments were not expected: --generation 5 (did you mean --generations?)"),
    ("predict keeps every row", {"m.json": MODEL_XZ, "d.csv": "x,z\n1,a\n"}, ["predict", "FILE/m.json", "FILE/d.csv"],
     "d.csv:2: column 2 ('z'): the cell 'a' is not a number", "--drop-invalid"),
    # Model files hold what a fit writes.
    ("model literal nan", {"m.json": MODEL_XZ.replace("(add x z)", "(add x nan)"), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], "m.json: tree: column 8: the literal 'nan' is not a finite number"),
    ("model literal 1e39", {"m.json": MODEL_XZ.replace("(add x z)", "(add x 1e39)"), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], "column 8: the literal '1e39' is out of single precision's range"),
    ("model slope 1e308", {"m.json": MODEL_XZ.replace('"slope": 1', '"slope": 1e308'), "d.csv": GOOD},
     ["predict", "FILE/m.json", "FILE/d.csv"], "m.json: the slope 1e+308 is out of single precision's range"),
]


def main():
    check = sr_test.checks()
    for name, files, arguments, message, *absent in CASES:
        with sr_test.temporary_folder() as folder:
            for file, text in files.items():
                sr_test.write(os.path.join(folder, file), text)
            out = os.path.join(folder, "out")
            args = [a.replace("FILE/", folder + "/") for a in arguments]
            message = message.replace("FILE/", folder + "/")
            if args[0] == "fit" and "--out" not in args:
                args += ["--out", out]
            status, stdout, stderr = sr_test.run(*args)
            lines = stderr.splitlines()
            check.expect(status == 2, f"{name}: exit status {status}, not 2")
            check.expect(len(lines) == 1, f"{name}: {len(lines)} lines on standard error: {stderr[:500]!r}")
            check.expect(len(stderr) < 600, f"{name}: a message of {len(stderr)} characters")
            check.expect(message in stderr, f"{name}: {message!r} is not in {stderr[:500]!r}")
            check.expect(not any(text in stderr for text in absent), f"{name}: {absent} in {stderr!r}")
            check.expect(stderr.startswith("mox-sr: "), f"{name}: the message does not start with 'mox-sr: '")
            check.expect(stdout == "", f"{name}: wrote {stdout!r} on standard output")
            left = sorted(set(os.listdir(folder)) - {file.split("/")[0] for file in files})
            check.expect(left == [], f"{name}: left {left} behind")

    # The same cells are dropped with --drop-invalid, which says how many.
    # The program's version is in --version, run.json and model.json.
    with sr_test.temporary_folder() as folder:
        data = sr_test.write(os.path.join(folder, "d.csv"), GOOD + "9,nan,1\n10,,2\n11,20,x\n")
        out = os.path.join(folder, "out")
        status, _, stderr = sr_test.run("fit", data, "--target", "y", "--drop-invalid", "--generations", "2",
                                        "--population", "20", "--out", out)
        check.expect(status == 0, f"--drop-invalid: exit status {status}: {stderr}")
        check.expect(f"dropped 3 of the 11 rows of {data} for invalid cells" in stderr,
                     f"--drop-invalid: no count in {stderr!r}")
        _, version, _ = sr_test.run("--version", check_status=0)
        check.expect(re.fullmatch(r"mox-sr \d+\.\d+\.\d+\n", version), f"--version: {version!r}")
        for name in ("run.json", "model.json"):
            with open(os.path.join(out, name)) as written:
                recorded = json.load(written).get("program_version")
            check.expect(f"mox-sr {recorded}\n" == version, f"{name} records the version {recorded!r}")

    # --islands outside mpirun runs one island, and says so.
    with sr_test.temporary_folder() as folder:
        data = sr_test.write(os.path.join(folder, "d.csv"), GOOD)
        status, _, stderr = sr_test.run("fit", data, "--target", "y", "--islands", "--generations", "1",
                                        "--population", "20", "--quiet", env=sr_test.mpi_environment())
        check.expect((status == 0 and "--islands outside an MPI job: one island runs" in stderr) or
                     (status == 2 and "built without MPI" in stderr), f"--islands alone: {status} {stderr!r}")
    check.finish()


if __name__ == "__main__":
    main()
