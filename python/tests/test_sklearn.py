"""SymbolicRegressor among scikit-learn's own tools: its estimator checks,
pipelines, grid search over processes and cross-validation."""

import numpy as np
import pytest
from conftest import SMALL
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

from moxsr import SymbolicRegressor


def test_passes_every_estimator_check():
    check_estimator(SymbolicRegressor(population_size=50, generations=3))


def test_in_a_pipeline_after_a_scaler_it_fits_the_scaled_features(diabetes):
    X, y = diabetes
    pipeline = make_pipeline(StandardScaler(), SymbolicRegressor(random_state=3, **SMALL)).fit(X, y)
    alone = SymbolicRegressor(random_state=3, **SMALL).fit(StandardScaler().fit_transform(X), y)
    regressor = pipeline[-1]
    assert regressor.expression_ == alone.expression_
    np.testing.assert_array_equal(pipeline.predict(X), alone.predict(StandardScaler().fit_transform(X)))
    # The scaler hands on an array: the variables are x0 to x9.
    assert "bmi" not in regressor.expression_
    assert pipeline.score(X, y) > 0.3


def test_grid_search_on_two_processes_scores_as_cross_validation_in_this_one(diabetes):
    X, y = diabetes
    folds = KFold(3, shuffle=True, random_state=0)
    grid = {"max_size": [7, 25], "selection": ["tournament", "double"]}
    search = GridSearchCV(SymbolicRegressor(random_state=5, **SMALL), grid, cv=folds, n_jobs=2).fit(X, y)
    assert search.best_params_["max_size"] in grid["max_size"]
    assert search.best_estimator_.predict(X).shape == (len(y),)
    for params, score in zip(search.cv_results_["params"], search.cv_results_["mean_test_score"]):
        here = cross_val_score(SymbolicRegressor(random_state=5, **SMALL, **params), X, y, cv=folds)
        assert score == pytest.approx(here.mean(), rel=0, abs=0), params


def test_cross_validation_on_the_diabetes_table(diabetes, capsys):
    X, y = diabetes
    scores = cross_val_score(SymbolicRegressor(random_state=1), X, y, cv=KFold(5, shuffle=True, random_state=0))
    with capsys.disabled():
        print(f"\ndiabetes, 5-fold cross-validation of the defaults: mean R2 {scores.mean():.3f} "
              f"(folds {', '.join(f'{s:.3f}' for s in scores)})")
    # Linear models reach about 0.48 on this table; the "mdl" rule hands
    # over a small formula, which explains a little less.
    assert scores.mean() > 0.25
    assert scores.min() > 0.1
