"""The test problems, written operation for operation as in cpp_reference.cpp,
so that a run through Python and one through the C++ API can be compared bit
for bit."""

import math
from typing import List, Optional, Tuple

import numpy as np


def rosenbrock(x):
    x = x.tolist()
    n = len(x)
    f = 0.0
    g = [0.0] * n
    for i in range(n - 1):
        t = x[i + 1] - x[i] * x[i]
        s = 1.0 - x[i]
        f += 100.0 * t * t + s * s
        g[i] += -400.0 * x[i] * t - 2.0 * s
        g[i + 1] += 200.0 * t
    return f, np.array(g)


def quadratic(x):
    x = x.tolist()
    f = 0.0
    g = np.empty(len(x))
    for i, xi in enumerate(x):
        w = float(i + 1)
        d = xi - (float(i % 7) - 3.0)
        f += w * (d * d)
        g[i] = 2.0 * w * d
    return f, g


PROBLEMS = {"rosenbrock": rosenbrock, "quadratic": quadratic}


def start(n):
    return np.array([-1.2 if i % 2 == 0 else 1.0 for i in range(n)])


def bounds(pattern, n):
    """As (low, high) pairs with None for no bound."""
    pairs: List[Tuple[Optional[float], Optional[float]]] = []
    for i in range(n):
        if pattern == "box":
            pairs.append((-1.0, 0.8))
        elif pattern == "mixed":
            low = -0.5 if i % 4 in (1, 2) else None
            high = 0.5 if i % 4 in (2, 3) else None
            pairs.append((low, high))
        else:
            pairs.append((None, None))
    return pairs


def as_arrays(pairs):
    lower = np.array([-math.inf if lo is None else lo for lo, _ in pairs])
    upper = np.array([math.inf if hi is None else hi for _, hi in pairs])
    return lower, upper
