#!/usr/bin/env python3
"""Writes small real tables that Debian's packages ship as CSV files with a
header, one file per table, named TABLE.csv, and prints "TABLE TARGET" for
each table written: R's datasets (r-base-core), statsmodels' datasets
(python3-statsmodels) and the Boston house prices that python3-sklearn
ships. A table whose package is missing is left out with a line on standard
error.

Usage: real_tables.py OUT_DIR [TABLE ...]
"""

import csv
import os
import shutil
import subprocess
import sys

STATSMODELS = "/usr/lib/python3/dist-packages/statsmodels/datasets"
SKLEARN = "/usr/lib/python3/dist-packages/sklearn/datasets/data"

# name: (source, what to read, target). R expressions give a data frame;
# row names and columns that are not numbers are dropped, and rows with a
# missing value left out.
TABLES = {
    "trees": ("R", "trees", "Volume"),
    "attitude": ("R", "attitude", "rating"),
    "swiss": ("R", "swiss", "Fertility"),
    "mtcars": ("R", "mtcars", "mpg"),
    "airquality": ("R", "airquality", "Ozone"),
    "LifeCycleSavings": ("R", "LifeCycleSavings", "sr"),
    "rock": ("R", "rock", "perm"),
    "cars": ("R", "cars", "dist"),
    "quakes": ("R", "quakes", "mag"),
    "faithful": ("R", "faithful", "eruptions"),
    "women": ("R", "women", "weight"),
    "pressure": ("R", "pressure", "pressure"),
    "USJudgeRatings": ("R", "USJudgeRatings", "RTEN"),
    "freeny": ("R", "freeny", "y"),
    "hills": ("R", "MASS::hills", "time"),
    "cpus": ("R", "MASS::cpus[, c('syct', 'mmin', 'mmax', 'cach', 'chmin', 'chmax', 'perf')]", "perf"),
    "ccard": ("statsmodels", "ccard/ccard.csv", "AVGEXP"),
    "stackloss": ("statsmodels", "stackloss/stackloss.csv", "STACKLOSS"),
    "engel": ("statsmodels", "engel/engel.csv", "foodexp"),
    "longley": ("statsmodels", "longley/longley.csv", "TOTEMP"),
    "scotland": ("statsmodels", "scotland/scotvote.csv", "YES"),
    "statecrime": ("statsmodels", "statecrime/statecrime.csv", "murder"),
    "copper": ("statsmodels", "copper/copper.csv", "WORLDCONSUMPTION"),
    "committee": ("statsmodels", "committee/committee.csv", "BILLS104"),
    "boston": ("sklearn", "boston_house_prices.csv", "MEDV"),
}


def partial(path):
    """A name of this process's own to write `path` under: runs that share a
    folder must not move each other's half-written file."""
    return f"{path}.{os.getpid()}.partial"


def write_rows(path, rows):
    with open(partial(path), "w", newline="", encoding="utf-8") as out:
        csv.writer(out, lineterminator="\n").writerows(rows)
    os.replace(partial(path), path)


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def from_r(expression, path):
    if shutil.which("Rscript") is None:
        return "Rscript is missing (apt-get install r-base-core)"
    # R writes names with dots (Infant.Mortality): kept as they are.
    script = (f"d <- na.omit(as.data.frame({expression})); d <- d[sapply(d, is.numeric)]; "
              f"write.csv(d, '{partial(path)}', row.names = FALSE)")
    subprocess.run(["Rscript", "--vanilla", "-e", script], check=True, capture_output=True)
    os.replace(partial(path), path)
    return None


def from_file(source, skip, path):
    if not os.path.exists(source):
        return f"{source} is missing"
    with open(source, newline="", encoding="utf-8") as table:
        rows = list(csv.reader(table))[skip:]
    # Statsmodels' longley numbers its rows, other tables name them: neither
    # is a feature.
    keep = [c for c in range(len(rows[0])) if rows[0][c] != "Obs" and all(is_number(r[c]) for r in rows[1:])]
    write_rows(path, [[r[c] for c in keep] for r in rows])
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    names = sys.argv[2:] or list(TABLES)
    os.makedirs(out_dir, exist_ok=True)
    for name in names:
        source, what, target = TABLES[name]
        path = os.path.join(out_dir, name + ".csv")
        if source == "R":
            missing = from_r(what, path)
        elif source == "statsmodels":
            missing = from_file(os.path.join(STATSMODELS, what), 0, path)
            if missing:
                missing += " (apt-get install python3-statsmodels)"
        else:
            # sklearn's file starts with a line of its row and column counts.
            missing = from_file(os.path.join(SKLEARN, what), 1, path)
            if missing:
                missing += " (apt-get install python3-sklearn)"
        if missing:
            print(f"real_tables.py: {name} is left out: {missing}", file=sys.stderr)
            continue
        print(name, target)


if __name__ == "__main__":
    main()
