"""A model's tree, in mox-sr's prefix form, as a SymPy expression."""

import numpy as np


def _pdiv(a, b):
    a, b = np.broadcast_arrays(np.asarray(a, dtype=float), np.asarray(b, dtype=float))
    return np.divide(a, b, out=np.ones_like(a), where=b != 0)


def _plog(a):
    a = np.abs(np.asarray(a, dtype=float))
    return np.log(a, out=np.zeros_like(a), where=a != 0)


def _psqrt(a):
    return np.sqrt(np.abs(a))


def protected_functions():
    """pdiv(a, b) (a / b, and 1 where b is 0), plog(a) (log|a|, 0 where a is 0)
    and psqrt(a) (sqrt|a|) as SymPy functions that lambdify evaluates so."""
    from sympy.utilities.lambdify import implemented_function

    return {
        "pdiv": implemented_function("pdiv", _pdiv),
        "plog": implemented_function("plog", _plog),
        "psqrt": implemented_function("psqrt", _psqrt),
    }


def _tokens(text):
    """The tokens of a prefix form: "(", ")", ("word", text) and ("name",
    text) for a quoted name."""
    at = 0
    while at < len(text):
        c = text[at]
        if c.isspace():
            at += 1
        elif c in "()":
            yield c
            at += 1
        elif c == '"':
            name, at = [], at + 1
            while text[at] != '"':
                if text[at] == "\\":
                    at += 1
                name.append(text[at])
                at += 1
            yield ("name", "".join(name))
            at += 1
        else:
            start = at
            while at < len(text) and not text[at].isspace() and text[at] not in '()"':
                at += 1
            yield ("word", text[start:at])


def to_sympy(tree, intercept, slope, features):
    """intercept + slope * the tree, whose text is in mox-sr's argument-order
    prefix form over `features`; its literals are single-precision values."""
    import sympy

    protected = protected_functions()
    operators = {
        "add": lambda a, b: a + b,
        "sub": lambda a, b: a - b,
        "mul": lambda a, b: a * b,
        "div": protected["pdiv"],
        "sin": sympy.sin,
        "cos": sympy.cos,
        "exp": sympy.exp,
        "log": protected["plog"],
        "sqrt": protected["psqrt"],
        "square": lambda a: a**2,
        "cube": lambda a: a**3,
        "tanh": sympy.tanh,
        "abs": sympy.Abs,
        "neg": lambda a: -a,
    }
    tokens = iter(_tokens(tree))

    def atom(token):
        kind, text = token
        # A variable whose name reads as a number is quoted.
        if kind == "name" or text in features:
            return sympy.Symbol(text)
        return sympy.Float(float(np.float32(text)))

    def node(token):
        if token != "(":
            return atom(token)
        _, name = next(tokens)
        arguments = []
        for token in tokens:
            if token == ")":
                break
            arguments.append(node(token))
        return operators[name](*arguments)

    formula = node(next(tokens))
    if slope == 0:
        return sympy.Float(intercept)
    return sympy.Float(intercept) + sympy.Float(slope) * formula
