"""Bad input is refused with ValueError (or scikit-learn's own error) in
words, before anything is fitted."""

import json

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

import moxsr
from moxsr import SymbolicRegressor

rng = np.random.RandomState(0)
X = rng.uniform(-1, 1, size=(30, 3))
y = X[:, 0] * 2 + X[:, 1]
QUICK = {"population_size": 30, "generations": 2, "n_jobs": 1}


def with_value(array, value, at=(3, 1)):
    array = np.array(array, dtype=float)
    array[at] = value
    return array


@pytest.mark.parametrize("params, X, y, weights, message", [
    ({}, with_value(X, np.nan), y, None, "Input X contains NaN"),
    ({}, with_value(X, np.inf), y, None, "Input X contains infinity"),
    ({}, X, with_value(y, np.nan, 4), None, "Input y contains NaN"),
    ({}, X[:, 0], y, None, "Expected 2D array, got 1D array"),
    ({}, X, y[:-1], None, "inconsistent numbers of samples"),
    ({}, X[:1], y[:1], None, "1 sample"),
    ({}, np.empty((0, 3)), np.empty(0), None, "0 sample"),
    ({}, np.full((30, 3), "a"), y, None, "could not convert string to float"),
    ({}, with_value(X, 1e39), y, None, "beyond single precision's range"),
    ({}, X, y, -np.ones(30), "Negative values in data passed to `sample_weight`"),
    ({}, X, y, np.zeros(30), "sample_weight has no positive weight"),
    ({}, X, y, np.ones(29), r"sample_weight.shape == \(29,\), expected \(30,\)"),
    ({"population_size": 0}, X, y, None, "'population_size' parameter of SymbolicRegressor must be an int"),
    ({"selection": "roulette"}, X, y, None, "'selection' parameter of SymbolicRegressor must be a str among"),
    ({"model_selection": "smallest"}, X, y, None, "'model_selection' parameter"),
    ({"operators": ("add", "pow")}, X, y, None, "operators: 'pow' is not among add, sub"),
    ({"operators": ""}, X, y, None, "operators: none is not among"),
    ({"n_jobs": 0}, X, y, None, "n_jobs == 0 has no meaning"),
    ({"max_size": 2}, X, y, None, "max_size 2 is too small"),
    ({"max_depth": 1}, X, y, None, "max_depth 1 admits no tree"),
    ({"selection": "lexicase", "population_size": 2 ** 26}, X, y, None, "lexicase keeps an error for every"),
    ({"validation_fraction": 0.9}, X[:3], y[:3], None, "too few"),
])
def test_bad_fit_input(params, X, y, weights, message):
    with pytest.raises(ValueError, match=message):
        SymbolicRegressor(**{**QUICK, **params}).fit(X, y, sample_weight=weights)


def test_bad_predict_input():
    model = SymbolicRegressor(**QUICK)
    with pytest.raises(NotFittedError):
        model.predict(X)
    model.fit(X, y)
    for bad, message in [(X[:, :2], "X has 2 features, but SymbolicRegressor is expecting 3 features"),
                         (with_value(X, np.nan), "Input X contains NaN"),
                         (X[0], "Expected 2D array, got 1D array")]:
        with pytest.raises(ValueError, match=message):
            model.predict(bad)
    with pytest.raises(IndexError, match="the front has"):
        model.predict(X, index=100)


def test_load_refuses_what_is_not_a_model(tmp_path):
    path = tmp_path / "model.json"
    for text, message in [("{", "not JSON"), ('{"format": "other"}', "not a mox-sr model"),
                          (json.dumps({"format": "mox-sr model", "version": 2, "target": "y", "features": ["a"],
                                       "ops": ["pow"], "tree": "(pow a a)", "intercept": 0, "slope": 1}),
                           "unknown operator")]:
        path.write_text(text)
        with pytest.raises(ValueError, match=message) as raised:
            moxsr.load(path)
        assert str(path) in str(raised.value)
    with pytest.raises(ValueError, match="cannot open"):
        moxsr.load(tmp_path / "missing.json")
