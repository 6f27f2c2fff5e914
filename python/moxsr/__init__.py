"""moxsr: symbolic regression as a scikit-learn estimator, over the same fit as
the mox-sr command line.

    from moxsr import SymbolicRegressor
    model = SymbolicRegressor(random_state=1).fit(X, y)
    model.expression_, model.predict(X), model.sympy()
"""

from moxsr._estimator import SymbolicRegressor, load
from moxsr._sympy import protected_functions

__all__ = ["SymbolicRegressor", "load", "protected_functions"]
