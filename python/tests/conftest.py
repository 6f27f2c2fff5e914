"""What the moxsr tests share: the diabetes table that python3-sklearn ships,
small fits, and the mox-sr program of the same build."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]

# Small enough for a test, large enough to find a formula.
SMALL = {"population_size": 200, "generations": 8, "n_jobs": 2}


@pytest.fixture(scope="session")
def diabetes():
    """The diabetes table (442 rows, ten features) as sklearn ships it,
    unscaled, as a pandas DataFrame and its target Series."""
    from sklearn.datasets import load_diabetes

    data = load_diabetes(as_frame=True, scaled=False)
    return data.data, data.target


def mox_sr_program():
    """The mox-sr program: $MOX_SR, or the one the package's build made."""
    path = Path(os.environ.get("MOX_SR", ROOT / "build" / "python" / "mox-sr" / "mox-sr"))
    if not path.exists():
        if os.environ.get("MOX_REQUIRE_ALL") == "1":
            pytest.fail(f"no mox-sr program at {path}, and MOX_REQUIRE_ALL asks for every part")
        pytest.skip(f"no mox-sr program at {path} (set MOX_SR)")
    return str(path)


def run_mox_sr(*args):
    """Runs mox-sr with `args`; its standard output, after a check that it
    succeeded."""
    done = subprocess.run([mox_sr_program(), *map(str, args)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"mox-sr {' '.join(map(str, args))} exited {done.returncode}:\n{done.stderr}"
    return done.stdout


def write_csv(path, X, y=None, names=None, target="target", weights=None):
    """X (and y, and a column of weights) as a CSV file whose features are
    written as the single-precision values that the engine computes with, so
    that mox-sr reads the same numbers as the package."""
    X = np.asarray(X, dtype=np.float32)
    names = list(names) if names is not None else [f"x{i}" for i in range(X.shape[1])]
    header = names + ([target] if y is not None else []) + (["weight"] if weights is not None else [])
    with open(path, "w", encoding="utf-8") as out:
        out.write(",".join(header) + "\n")
        for r in range(X.shape[0]):
            cells = [np.format_float_positional(v, unique=True, trim="-") for v in X[r]]
            if y is not None:
                cells.append(repr(float(y[r])))
            if weights is not None:
                cells.append(repr(float(weights[r])))
            out.write(",".join(cells) + "\n")
    return path
