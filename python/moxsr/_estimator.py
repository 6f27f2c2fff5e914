"""SymbolicRegressor: mox-sr's fit as a scikit-learn estimator, and load()."""

import numbers
import os
import sys
import warnings

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from moxsr import _moxsr
from moxsr._sympy import to_sympy

# The operators of --ops, in the order of mox-sr's help text.
OPERATORS = tuple(_moxsr.operator_names())
DEFAULT_OPERATORS = tuple(_moxsr.DEFAULT_OPS.split(","))
# The export languages of the command line, for export().
LANGUAGES = tuple(_moxsr.languages())


def _names(operators):
    """The operator names of `operators`: a comma-separated string or a
    sequence of names."""
    if isinstance(operators, str):
        return [name.strip() for name in operators.split(",") if name.strip()]
    return [str(name) for name in operators]


def _threads(n_jobs):
    """mox-sr's --threads for scikit-learn's n_jobs: None and -1 are every
    core (0), -2 every core but one, and so on."""
    if n_jobs is None or n_jobs == -1:
        return 0
    if n_jobs == 0:
        raise ValueError("n_jobs == 0 has no meaning: give a positive count, or None or -1 for every core")
    if n_jobs > 0:
        return n_jobs
    return max(1, (os.cpu_count() or 1) + 1 + n_jobs)


def _single_precision(X, what):
    """X in single precision, which the engine computes in; a value beyond its
    range is refused rather than made infinite."""
    if np.any(np.abs(X) > np.finfo(np.float32).max):
        raise ValueError(f"{what} holds values beyond single precision's range (about 3.4e38), "
                         "which the engine computes in")
    return np.ascontiguousarray(X, dtype=np.float32)


class SymbolicRegressor(RegressorMixin, BaseEstimator):
    """Symbolic regression with mox-sr: a formula for y in the features of X,
    evolved by genetic programming, and a front of such formulas from the
    smallest to the most accurate, from which `model_selection` hands one
    over.

    The engine computes the formulas in single precision (X is converted to
    float32; values beyond its range are refused) and the scaling a + b * f
    of each formula to y, and every measure, in double precision. The same
    data, parameters and random_state give the same model, whatever n_jobs,
    bit for bit, and the same as ``mox-sr fit --seed random_state
    --test-fraction 0`` on the same table.

    Parameters
    ----------
    population_size : int, default=1000
        Individuals per generation (``--population``).
    evaluations : int or None, default=1000000
        Stop after the generation that reaches this many tree evaluations on
        the rows the search fits, literal optimisation's included
        (``--evaluations``); None for no such limit. With warm_start, the
        total to reach.
    generations : int or None, default=None
        Stop after this many generations after the first
        (``--generations``); None for no such limit. With warm_start, the
        total to reach.
    sample_rows : int, default=2000
        The most rows the search fits, drawn by the seed, so that the budget
        buys as much search on a large table as on a small one; the front is
        measured on every row (``--sample-rows``). 0 for every row.
    time_limit : float or None, default=None
        Stop after the generation that passes this many seconds; None or 0
        for none. A fit stopped by time depends on the machine's speed.
    operators : str or tuple of str, default=mox-sr's default operators
        From "add", "sub", "mul", "div", "sin", "cos", "exp", "log", "sqrt",
        "square", "cube", "tanh", "abs", "neg", as a tuple or a
        comma-separated string (``--ops``). div is 1 where the divisor is 0,
        log is log|x| (0 at 0) and sqrt is sqrt|x|.
    max_size, max_depth : int, default=50, 12
        The most nodes and levels of every tree of the fit; 0 for none.
    selection : {"double", "tournament", "lexicase", "pareto"}, default="double"
        The parent selection: a double tournament against bloat, a
        tournament, epsilon-lexicase on 10 search rows drawn anew every
        generation (the smallest of the trees they leave), or NSGA-II's
        crowded tournament on error and size.
    tournament_size : int, default=5
        Entrants of a tournament.
    optimise_literals : int, default=5
        Levenberg-Marquardt steps on the literals of a tenth of every
        generation; 0 for none.
    restart_after : int, default=12
        A new random population after this many generations in a row whose
        best error fell by less than a thousandth (the front keeps what the
        earlier ones found); 0 for never.
    model_selection : {"mdl", "bic", "best", "accuracy"}, default="mdl"
        The model handed over from the front (``--select``): the least
        description length over the training and validation rows, each node
        one of the operators, features and the literal and each literal a
        parameter; the least Bayesian information criterion over the same
        rows, each node a parameter; the best trade of error against size on
        the validation rows; or the most accurate on the training rows.
    validation_fraction : float, default=0.1
        The share of the rows that the search never fits, on which "mdl",
        "bic" and "best" measure the front too; 0 to measure it on the rows fitted.
    random_state : int, RandomState or None, default=None
        An int is mox-sr's ``--seed``.
    n_jobs : int or None, default=None
        Evaluating threads: None or -1 for every core, -2 for every core but
        one, and so on.
    warm_start : bool, default=False
        Keep the last population after a fit, and continue from it at the next
        fit on the same data (to a larger `generations`).
    verbose : int, default=0
        1 prints mox-sr's progress line for every generation on standard
        error.

    Attributes
    ----------
    expression_ : str
        The selected model in infix, a + b * formula.
    equations_ : pandas.DataFrame or list of dict
        The front, by increasing size: size, train_rmse, validation_rmse,
        expression (infix), tree (mox-sr's prefix form) and selected; a list
        of dicts where pandas is not installed.
    n_features_in_, feature_names_in_
        As scikit-learn sets them; pandas column names become the variables'
        names, otherwise x0, x1, ...
    """

    _parameter_constraints = {
        "population_size": [Interval(numbers.Integral, 1, None, closed="left")],
        "evaluations": [Interval(numbers.Integral, 1, None, closed="left"), None],
        "generations": [Interval(numbers.Integral, 1, None, closed="left"), None],
        "sample_rows": [Interval(numbers.Integral, 0, None, closed="left")],
        "time_limit": [Interval(numbers.Real, 0, None, closed="left"), None],
        "operators": [str, tuple, list],
        "max_size": [Interval(numbers.Integral, 0, None, closed="left")],
        "max_depth": [Interval(numbers.Integral, 0, None, closed="left")],
        "selection": [StrOptions({"tournament", "double", "lexicase", "pareto"})],
        "tournament_size": [Interval(numbers.Integral, 1, None, closed="left")],
        "optimise_literals": [Interval(numbers.Integral, 0, None, closed="left")],
        "restart_after": [Interval(numbers.Integral, 0, None, closed="left")],
        "model_selection": [StrOptions({"mdl", "bic", "best", "accuracy"})],
        "validation_fraction": [Interval(numbers.Real, 0, 0.9, closed="both")],
        "random_state": ["random_state"],
        "n_jobs": [numbers.Integral, None],
        "warm_start": ["boolean"],
        "verbose": ["verbose"],
    }

    def __init__(self, *, population_size=1000, evaluations=1_000_000, generations=None, sample_rows=2000,
                 time_limit=None, operators=DEFAULT_OPERATORS, max_size=50, max_depth=12, selection="double",
                 tournament_size=5, optimise_literals=5, restart_after=12, model_selection="mdl",
                 validation_fraction=0.1, random_state=None, n_jobs=None, warm_start=False, verbose=0):
        self.population_size = population_size
        self.evaluations = evaluations
        self.generations = generations
        self.sample_rows = sample_rows
        self.time_limit = time_limit
        self.operators = operators
        self.max_size = max_size
        self.max_depth = max_depth
        self.selection = selection
        self.tournament_size = tournament_size
        self.optimise_literals = optimise_literals
        self.restart_after = restart_after
        self.model_selection = model_selection
        self.validation_fraction = validation_fraction
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.warm_start = warm_start
        self.verbose = verbose

    def _settings(self, seed):
        """The fit's settings, as mox-sr's command line names them."""
        return {
            "population": int(self.population_size),
            "evaluations": int(self.evaluations or 0),
            "generations": int(self.generations or 0),
            "sample_rows": int(self.sample_rows),
            "time_limit": float(self.time_limit or 0),
            "ops": _names(self.operators),
            "max_size": int(self.max_size),
            "max_depth": int(self.max_depth),
            "selection": self.selection,
            "tournament_size": int(self.tournament_size),
            "optimise_steps": int(self.optimise_literals),
            "restart_after": int(self.restart_after),
            "select": self.model_selection,
            "validation_fraction": float(self.validation_fraction),
            "seed": int(seed),
            "threads": _threads(self.n_jobs),
        }

    def fit(self, X, y, sample_weight=None):
        """Evolves formulas for y in the columns of X (an array or a pandas
        DataFrame, whose column names become the variables' names), their
        squared errors weighed by `sample_weight` where given. Ctrl-C stops
        the fit after the generation in progress: the estimator then keeps the
        best model found so far, with a warning. Returns self."""
        self._validate_params()
        unknown = [name for name in _names(self.operators) if name not in OPERATORS]
        if unknown or not _names(self.operators):
            raise ValueError(f"operators: {', '.join(map(repr, unknown)) or 'none'} is not among "
                             f"{', '.join(OPERATORS)}")
        if self.max_size in (1, 2):
            raise ValueError(f"max_size {self.max_size} is too small for an operator with its arguments "
                             "(at least 3, or 0 for no limit)")
        if self.evaluations is None and self.generations is None and not self.time_limit:
            raise ValueError("evaluations=None, generations=None and no time_limit give the fit no end: set one of "
                             "them")
        if self.max_depth == 1:
            raise ValueError("max_depth 1 admits no tree: a tree's root is an operator with arguments "
                             "(at least 2, or 0 for no limit)")
        threads = _threads(self.n_jobs)
        y_given = y
        X, y = self._validate_data(X, y, dtype=np.float64, y_numeric=True, ensure_min_samples=2)
        X32 = _single_precision(X, "X")
        weights = None
        if sample_weight is not None:
            weights = _check_sample_weight(sample_weight, X, dtype=np.float64, only_non_negative=True)
            if not np.any(weights > 0):
                raise ValueError("sample_weight has no positive weight: there is nothing to fit")
        features = ([str(name) for name in self.feature_names_in_] if hasattr(self, "feature_names_in_") else
                    [f"x{i}" for i in range(X.shape[1])])
        target = name if isinstance(name := getattr(y_given, "name", None), str) and name else "y"
        state = getattr(self, "_warm_state", None) if self.warm_start else None
        if state is not None and self.generations is not None and self.generations <= self._generations_done:
            warnings.warn(f"warm_start: generations={self.generations} is not above the {self._generations_done} "
                          "generations fitted so far, so no generation is added", UserWarning)
        elif state is not None and self.evaluations is not None and self.evaluations <= self._evaluations_done:
            warnings.warn(f"warm_start: evaluations={self.evaluations} is not above the {self._evaluations_done} "
                          "evaluations made so far, so no generation is added", UserWarning)
        seed = self.random_state if isinstance(self.random_state, numbers.Integral) else \
            check_random_state(self.random_state).randint(np.iinfo(np.int32).max)
        settings = self._settings(seed)
        settings["threads"] = threads
        progress = (lambda line: print(line, file=sys.stderr, flush=True)) if self.verbose else None
        done = _moxsr.fit(settings, X32, np.ascontiguousarray(y, dtype=np.float64), weights, features, target,
                          progress, state, bool(self.warm_start))
        if done["interrupted"]:
            warnings.warn(f"KeyboardInterrupt: the fit stopped after generation {done['generations']}; the model is "
                          "the best found so far", UserWarning)
        self._warm_state = done["state"]
        self._generations_done = done["generations"]
        self._evaluations_done = done["evaluations"]
        self._set_models(done["model"])
        return self

    def _set_models(self, text):
        """Takes the models of a model.json text as the fitted ones."""
        self._models = _moxsr.Models(text, "the model")
        self.expression_ = self._infix(self._models.selected)
        self.equations_ = self._equations()

    def _infix(self, index):
        infix = self._models.export("infix", index).rstrip("\n")
        prefix = self._models.target + " = "
        return infix[len(prefix):] if infix.startswith(prefix) else infix

    def _equations(self):
        rows = []
        for index, entry in enumerate(self._models.entries):
            rows.append({
                "size": entry["size"],
                "train_rmse": entry["train_rmse"],
                "validation_rmse": entry["validation_rmse"],
                "expression": self._infix(index),
                "tree": entry["tree"],
                "selected": index == self._models.selected,
            })
        try:
            import pandas
        except ImportError:
            return rows
        return pandas.DataFrame(rows)

    def _index(self, index):
        check_is_fitted(self)
        if index is None:
            return self._models.selected
        count = len(self._models.entries)
        if not isinstance(index, numbers.Integral) or not -count <= index < count:
            raise IndexError(f"index {index!r}: the front has {count} entries (0 to {count - 1})")
        return int(index) % count

    def predict(self, X, index=None):
        """The selected model's predictions for the rows of X, or those of the
        front's entry `index` (a row of equations_)."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=np.float64, reset=False)
        return self._models.predict(_single_precision(X, "X"), self._index(index))

    def sympy(self, index=None):
        """The selected model (or the front's entry `index`) as a SymPy
        expression in the features' symbols; pdiv, plog and psqrt are the
        protected operators, which sympy.lambdify evaluates as mox-sr does."""
        index = self._index(index)
        entry = self._models.entries[index]
        return to_sympy(entry["tree"], entry["intercept"], entry["slope"], self._models.features)

    def latex(self, index=None):
        """The selected model (or the front's entry `index`) as the LaTeX
        formula that mox-sr writes to model.tex."""
        return self.export("latex", index)

    def export(self, language, index=None):
        """The selected model (or the front's entry `index`) in one of mox-sr's
        export languages: "infix", "c", "latex" or "python"."""
        index = self._index(index)
        if language not in LANGUAGES:
            raise ValueError(f"language {language!r}: mox-sr writes {', '.join(LANGUAGES)}")
        return self._models.export(language, index)

    def save(self, path):
        """Writes the front as the model.json that ``mox-sr predict`` reads."""
        check_is_fitted(self)
        _moxsr.write_file(os.fspath(path), self._models.json())

    def __getstate__(self):
        # A copy: Python's own __getstate__ hands over the instance's __dict__.
        state = dict(super().__getstate__())
        models = state.pop("_models", None)
        if models is not None:
            state["_models_json"] = models.json()
        return state

    def __setstate__(self, state):
        text = state.pop("_models_json", None)
        super().__setstate__(state)
        if text is not None:
            self._models = _moxsr.Models(text, "the pickled model")


def load(path):
    """The fitted SymbolicRegressor of a model.json that ``mox-sr fit --out``
    or SymbolicRegressor.save() wrote; its parameters are the defaults but for
    the operators and model_selection."""
    path = os.fspath(path)
    models = _moxsr.Models(_moxsr.read_file(path), path)
    estimator = SymbolicRegressor(operators=tuple(models.ops), model_selection=models.select)
    estimator.n_features_in_ = len(models.features)
    if models.features != [f"x{i}" for i in range(len(models.features))]:
        estimator.feature_names_in_ = np.asarray(models.features, dtype=object)
    estimator._set_models(models.json())
    return estimator
