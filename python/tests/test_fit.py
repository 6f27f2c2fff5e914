"""The fit: reproducible whatever the threads, two at once in two Python
threads, continued by warm_start, weighed, the model each rule selects, its
progress, and Ctrl-C."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from conftest import SMALL

from moxsr import SymbolicRegressor


def front(estimator):
    return estimator.equations_.to_dict("list")


def is_number(token):
    try:
        float(token)
        return True
    except ValueError:
        return False


def test_the_same_random_state_gives_the_same_model_whatever_n_jobs(diabetes):
    X, y = diabetes
    settings = dict(SMALL, random_state=8)
    fits = [SymbolicRegressor(**dict(settings, n_jobs=n_jobs)).fit(X, y) for n_jobs in (1, 3, None)]
    for other in fits[1:]:
        assert front(other) == front(fits[0])
    assert front(SymbolicRegressor(**dict(settings, random_state=9)).fit(X, y)) != front(fits[0])


def test_two_estimators_in_two_threads_fit_as_each_alone(diabetes):
    X, y = diabetes
    estimators = [SymbolicRegressor(random_state=seed, **SMALL) for seed in (11, 12)]
    alone = [front(SymbolicRegressor(random_state=seed, **SMALL).fit(X, y)) for seed in (11, 12)]
    threads = [threading.Thread(target=e.fit, args=(X, y)) for e in estimators]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [front(e) for e in estimators] == alone


def test_the_fit_lets_other_python_threads_run(diabetes):
    X, y = diabetes
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    SymbolicRegressor(population_size=1000, generations=20, n_jobs=1, random_state=1).fit(X, y)
    stop.set()
    ticker.join()
    # A fit that held the GIL would leave the ticker a tick or two.
    assert len(ticks) > 20


def test_warm_start_continues_the_population_as_one_longer_fit(diabetes):
    X, y = diabetes
    settings = dict(SMALL, random_state=13)
    straight = SymbolicRegressor(**dict(settings, generations=10)).fit(X, y)
    warm = SymbolicRegressor(**dict(settings, generations=4, warm_start=True)).fit(X, y)
    assert front(warm) != front(straight)
    warm.set_params(generations=10, n_jobs=1).fit(X, y)
    assert front(warm) == front(straight)
    with pytest.warns(UserWarning, match="no generation is added"):
        warm.fit(X, y)
    assert front(warm) == front(straight)
    with pytest.raises(ValueError, match="warm_start: the last fit: made from other data"):
        warm.set_params(generations=12).fit(X[:300], y[:300])
    with pytest.raises(ValueError, match="warm_start: the last fit: another configuration: max_tree_size is 50"):
        warm.set_params(generations=12, max_size=30).fit(X, y)
    # Without warm_start, a fit starts afresh.
    cold = SymbolicRegressor(**dict(settings, generations=4)).fit(X, y)
    assert front(cold.set_params(generations=10).fit(X, y)) == front(straight)


def test_verbose_prints_the_command_lines_progress_lines(diabetes, capsys):
    X, y = diabetes
    SymbolicRegressor(**dict(SMALL, generations=3, verbose=1)).fit(X, y)
    lines = capsys.readouterr().err.splitlines()
    assert [line.split(":")[0] for line in lines] == [f"generation {g}" for g in range(4)]
    assert all(", validation RMSE " in line and "evaluations/s" in line for line in lines)
    SymbolicRegressor(**dict(SMALL, generations=3)).fit(X, y)
    assert capsys.readouterr().err == ""


def test_sample_weight(diabetes):
    X, y = diabetes
    settings = dict(SMALL, random_state=14)
    unweighted = SymbolicRegressor(**settings).fit(X, y)
    ones = SymbolicRegressor(**settings).fit(X, y, sample_weight=np.ones(len(y)))
    assert front(ones) == front(unweighted)
    # Rows of weight 0 do not count: the model of y = 3 a + 1 on the rows
    # that do is exact, whatever the other rows hold.
    rng = np.random.RandomState(0)
    a = rng.uniform(-2, 2, size=200)
    b = rng.uniform(-2, 2, size=200)
    target = np.where(np.arange(200) % 2 == 0, 3 * a + 1, 50 * b * b)
    weights = (np.arange(200) % 2 == 0).astype(float)
    model = SymbolicRegressor(**settings).fit(np.column_stack([a, b]), target, sample_weight=weights)
    even = np.arange(200) % 2 == 0
    np.testing.assert_allclose(model.predict(np.column_stack([a, b]))[even], target[even], atol=1e-4)
    assert model.score(np.column_stack([a, b]), target, sample_weight=weights) > 0.999999


def test_each_model_selection_picks_its_entry_of_the_same_front(diabetes):
    X, y = diabetes
    # Every operator: with the default ten and these ten features, mdl's
    # 2 ln(21) a node is within 0.2 % of bic's ln(442), and the two agree.
    operators = ("add", "sub", "mul", "div", "sin", "cos", "exp", "log", "sqrt", "square", "cube", "tanh", "abs", "neg")
    settings = dict(SMALL, generations=40, random_state=10, operators=operators)
    rules = ("mdl", "bic", "best", "accuracy")
    fits = {rule: SymbolicRegressor(**settings, model_selection=rule).fit(X, y) for rule in rules}
    fronts = {rule: fit.equations_ for rule, fit in fits.items()}
    sizes = fronts["bic"]["size"].tolist()
    for rule, table in fronts.items():
        assert table.drop(columns="selected").equals(fronts["bic"].drop(columns="selected")), rule
        assert table["selected"].sum() == 1, rule
    chosen = {rule: int(table.loc[table["selected"], "size"].iloc[0]) for rule, table in fronts.items()}
    assert chosen["accuracy"] == sizes[-1]
    # "bic": the least n ln(mse) + size ln(n) over the 398 training and 44
    # validation rows of the 442.
    table = fronts["bic"]
    pooled = (398 * table["train_rmse"] ** 2 + 44 * table["validation_rmse"] ** 2) / 442
    criterion = 442 * np.log(pooled) + table["size"] * np.log(442)
    assert chosen["bic"] == sizes[int(np.argmin(criterion.to_numpy()))]
    # "mdl": the least n ln(mse) + 2 size ln(k) + literals ln(n) over the same
    # rows, each node one of the k operators, 10 features and the literal.
    literals = table["tree"].map(lambda tree: sum(map(is_number, tree.replace("(", " ").replace(")", " ").split())))
    choices = len(operators) + 10 + 1
    length = 442 * np.log(pooled) + 2 * table["size"] * np.log(choices) + literals * np.log(442)
    assert chosen["mdl"] == sizes[int(np.argmin(length.to_numpy()))]
    # On this front the four rules disagree, so each reached the fit.
    assert len(set(chosen.values())) == 4, chosen


CHILD = """
import signal, sys, warnings
# A shell without job control starts background commands with Ctrl-C ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
from sklearn.datasets import load_diabetes
from moxsr import SymbolicRegressor
X, y = load_diabetes(return_X_y=True)
model = SymbolicRegressor(population_size=2000, evaluations=None, generations=100000, n_jobs=2, verbose=1,
                         random_state=1)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    model.fit(X, y)
print("warnings:", " | ".join(str(w.message) for w in caught))
print("expression:", model.expression_)
print("R2:", model.score(X, y))
"""


def test_ctrl_c_keeps_the_best_model_so_far_with_a_warning():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ))
    try:
        # Once the second generation has been reported, Ctrl-C.
        for line in child.stderr:
            if line.startswith("generation 1:"):
                break
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, err
    assert "warnings: KeyboardInterrupt: the fit stopped after generation" in out
    assert "the model is the best found so far" in out
    assert "expression: " in out
    assert float(out.split("R2: ")[1]) > 0.2
