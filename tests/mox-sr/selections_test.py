"""--selection double and lexicase reach the search, on the diabetes table of
python3-sklearn: with the same seed, a double tournament of the strongest size
pressure keeps the population far smaller than a plain tournament does, and
epsilon-lexicase, which selects on every row's error, raises the population's
mean fitness and lowers the best error, which a selection blind to those
errors (parents drawn at random) does not."""

import csv
import os

import sr_test


def generations(folder, data, selection):
    out = os.path.join(folder, selection)
    sr_test.run("fit", data, "--target", "target", "--seed", "3", "--population", "300", "--generations", "15",
                "--threads", "2", "--selection", selection, "--size-pressure", "2", "--quiet", "--out", out,
                check_status=0)
    with open(os.path.join(out, "generations.csv"), newline="") as table:
        return [{k: float(v) for k, v in row.items() if v} for row in csv.DictReader(table)]


def mean_of_last(rows, field, count=5):
    return sum(r[field] for r in rows[-count:]) / count


def main():
    check = sr_test.checks()
    with sr_test.temporary_folder() as folder:
        data = sr_test.diabetes_csv(folder)
        if data is None:
            return sr_test.left_out("python3-sklearn's diabetes table is missing")
        tournament = generations(folder, data, "tournament")
        double = generations(folder, data, "double")
        lexicase = generations(folder, data, "lexicase")

        plain_size = mean_of_last(tournament, "mean_size")
        double_size = mean_of_last(double, "mean_size")
        check.expect(double_size < 0.6 * plain_size,
                     f"--selection double: mean size {double_size:.1f} over the last generations, not well below "
                     f"the plain tournament's {plain_size:.1f}")
        first, last = lexicase[0], lexicase[-1]
        check.expect(last["mean_fitness"] > first["mean_fitness"] + 0.05,
                     f"--selection lexicase: the mean fitness went from {first['mean_fitness']:.3f} to only "
                     f"{last['mean_fitness']:.3f}")
        check.expect(last["best_rmse"] < 0.97 * first["best_rmse"],
                     f"--selection lexicase: the best RMSE went from {first['best_rmse']:.2f} to only "
                     f"{last['best_rmse']:.2f}")
    check.finish()


if __name__ == "__main__":
    raise SystemExit(main())
