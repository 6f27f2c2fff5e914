"""A fitted model's forms: pickled, saved as the command line's model.json,
the same fit as the command line's, in SymPy, in every export language."""

import copy
import json
import pickle

import numpy as np
import pytest
from conftest import SMALL, run_mox_sr, write_csv

import moxsr
from moxsr import SymbolicRegressor


@pytest.fixture(scope="module")
def fitted(diabetes):
    X, y = diabetes
    return SymbolicRegressor(random_state=2, **SMALL).fit(X, y)


def predictions_csv(text):
    lines = text.splitlines()
    assert lines[0] == "prediction"
    return np.array([float(line) for line in lines[1:]])


def test_pickle_and_deepcopy_keep_every_model(fitted, diabetes):
    X, _ = diabetes
    for copied in (pickle.loads(pickle.dumps(fitted)), copy.deepcopy(fitted)):
        assert copied.expression_ == fitted.expression_
        assert copied.get_params() == fitted.get_params()
        assert copied.equations_.equals(fitted.equations_)
        for index in range(len(fitted.equations_)):
            np.testing.assert_array_equal(copied.predict(X, index), fitted.predict(X, index))
    unfitted = pickle.loads(pickle.dumps(SymbolicRegressor(population_size=7)))
    assert unfitted.population_size == 7 and not hasattr(unfitted, "expression_")


def test_mox_sr_predict_reads_what_save_writes(fitted, diabetes, tmp_path):
    X, y = diabetes
    fitted.save(tmp_path / "model.json")
    data = write_csv(tmp_path / "data.csv", X, y, names=X.columns)
    np.testing.assert_array_equal(predictions_csv(run_mox_sr("predict", tmp_path / "model.json", data)),
                                  fitted.predict(X))
    for index, size in enumerate(fitted.equations_["size"]):
        out = run_mox_sr("predict", tmp_path / "model.json", data, "--size", size)
        np.testing.assert_array_equal(predictions_csv(out), fitted.predict(X, index))


def test_the_package_fits_the_model_that_the_command_line_fits(diabetes, tmp_path):
    """One implementation: the same rows, settings and seed give the same
    model.json, and load() predicts as mox-sr predict does."""
    X, y = diabetes
    data = write_csv(tmp_path / "data.csv", X, y, names=X.columns)
    run_mox_sr("fit", data, "--target", "target", "--test-fraction", "0", "--seed", "4", "--population", "300",
               "--generations", "6", "--threads", "2", "--quiet", "--out", tmp_path / "fit")
    package = SymbolicRegressor(population_size=300, generations=6, random_state=4, n_jobs=2).fit(X, y)
    package.save(tmp_path / "package.json")
    with open(tmp_path / "fit" / "model.json") as cli, open(tmp_path / "package.json") as python:
        assert json.load(python) == json.load(cli)
    loaded = moxsr.load(tmp_path / "fit" / "model.json")
    assert loaded.expression_ == package.expression_
    np.testing.assert_array_equal(loaded.predict(X), predictions_csv(run_mox_sr("predict", tmp_path / "fit" /
                                                                                "model.json", data)))
    assert list(loaded.feature_names_in_) == list(X.columns)


def test_sample_weight_means_what_the_weights_column_means(diabetes, tmp_path):
    X, y = diabetes
    weights = np.random.RandomState(0).uniform(0, 3, size=len(y))
    data = write_csv(tmp_path / "data.csv", X, y, names=X.columns, weights=weights)
    run_mox_sr("fit", data, "--target", "target", "--weights", "weight", "--test-fraction", "0", "--seed", "6",
               "--population", "200", "--generations", "5", "--threads", "2", "--quiet", "--out", tmp_path / "fit")
    package = SymbolicRegressor(population_size=200, generations=5, random_state=6, n_jobs=2)
    package.fit(X, y, sample_weight=weights).save(tmp_path / "package.json")
    with open(tmp_path / "fit" / "model.json") as cli, open(tmp_path / "package.json") as python:
        assert json.load(python) == json.load(cli)


def test_pandas_column_names_are_the_variables(fitted, diabetes):
    X, _ = diabetes
    assert list(fitted.feature_names_in_) == list(X.columns)
    assert fitted.n_features_in_ == 10
    named = " ".join(fitted.equations_["expression"])
    assert any(name in named for name in X.columns)
    assert "x0" not in named and "x1" not in named
    with pytest.raises(ValueError, match="feature names"):
        fitted.predict(X[list(reversed(X.columns))])


def test_equations_hold_the_front_with_the_selected_entry(fitted):
    front = fitted.equations_
    assert list(front.columns) == ["size", "train_rmse", "validation_rmse", "expression", "tree", "selected"]
    assert front["selected"].sum() == 1
    assert list(front["size"]) == sorted(front["size"])
    # Each entry is more accurate on the training rows than every smaller one.
    assert all(np.diff(front["train_rmse"]) < 0)
    assert front.loc[front["selected"], "expression"].item() == fitted.expression_


def model_file(trees, features=("a", "b")):
    """A model.json of the given trees, each scaled as 1 + 2 f."""
    front = [{"size": s, "tree": t, "intercept": 1.0, "slope": 2.0, "train_rmse": 1.0 / s, "validation_rmse": None}
             for s, t in enumerate(trees, start=1)]
    return {"format": "mox-sr model", "version": 2, "target": "y", "features": list(features),
            "ops": ["add", "sub", "mul", "div", "sin", "cos", "exp", "log", "sqrt", "square", "cube", "tanh", "abs",
                    "neg"],
            "tree": trees[0], "intercept": 1.0, "slope": 2.0, "select": "best", "size": 1, "best": 1,
            "accuracy": len(trees), "front": front}


# Every operator, the protected ones where they protect (a divisor of 0, the
# logarithm of 0 and of negative numbers, the square root of negative ones).
TREES = ["(div a b)", "(div a (sub b b))", "(log b)", "(log (sub a a))", "(sqrt (neg a))", "(add (sin a) (cos b))",
         "(exp (mul 0.5 a))", "(square (tanh a))", "(cube (abs b))", "(sub a (neg -1.25))", '(mul a "b")']


def test_sympy_and_lambdify_compute_what_predict_computes(tmp_path):
    import pandas
    import sympy

    with open(tmp_path / "model.json", "w") as out:
        json.dump(model_file(TREES), out)
    model = moxsr.load(tmp_path / "model.json")
    X = np.array([[0.0, 0.0], [1.5, -2.0], [-3.0, 0.25], [2.0, 1.0], [-0.5, -4.0]])
    a, b = sympy.symbols("a b")
    for index, tree in enumerate(TREES):
        expression = model.sympy(index)
        assert expression.free_symbols <= {a, b}, tree
        computed = sympy.lambdify([a, b], expression, "numpy")(X[:, 0], X[:, 1])
        predicted = model.predict(pandas.DataFrame(X, columns=["a", "b"]), index)
        np.testing.assert_allclose(np.broadcast_to(computed, len(X)), predicted, rtol=1e-6, err_msg=tree)


def test_sympy_of_a_fit_agrees_with_predict(fitted, diabetes):
    import sympy

    X, _ = diabetes
    symbols = sympy.symbols(list(X.columns))
    for index in range(len(fitted.equations_)):
        function = sympy.lambdify(symbols, fitted.sympy(index), "numpy")
        computed = function(*(X[c].to_numpy() for c in X.columns))
        np.testing.assert_allclose(np.broadcast_to(computed, len(X)), fitted.predict(X, index), rtol=1e-5)


def test_every_export_language_and_latex(fitted):
    assert fitted.latex() == fitted.export("latex")
    assert fitted.latex().startswith(r"\mathrm{target} = ")
    assert fitted.export("infix").startswith("target = ")
    assert "double" in fitted.export("c") or "float" in fitted.export("c")
    assert "def " in fitted.export("python")
    with pytest.raises(ValueError, match="language 'fortran'"):
        fitted.export("fortran")
    with pytest.raises(IndexError):
        fitted.export("infix", len(fitted.equations_))
