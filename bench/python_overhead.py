#!/usr/bin/python3
"""What the Python package adds per evaluation over the core driven directly.

Both sides make the same runs with an objective that costs nothing (f = 1 -
1e-9 k at the k-th evaluation of a solve, g = 1e-3 in every component, 100
evaluations per solve, factr and gradtol 0), from the bench's extended
Rosenbrock start and bounds: kestrin-bench-small --objective slope times the
core's own time per evaluation through kestrin_, this script the package's
(kestrin.minimize's time less the time inside the objective), each the
median over blocks of solves, the two kinds of block taken in turn. The difference is the package's cost per
evaluation: the pybind11 call into the objective, the conversion of what it
returns, the release of the GIL around the optimizer, the C++ API underneath,
and its fixed cost per call of minimize (checking and converting x0 and the
bounds, the result) spread over the solve's 100 evaluations.

    PYTHONPATH=build/python bench/python_overhead.py \\
        --small-bench build/bench/kestrin-bench-small [--n 10,100,1000] [--m 5] [--blocks 7]

Pin it to one core (taskset -c K), as the small bench.
"""

from __future__ import annotations

import argparse
import csv
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import kestrin

EVALUATIONS = 100  # per solve, as kestrin-bench-small's --objective slope


def start_and_bounds(n: int, bounded: bool):
    """The bench's extended Rosenbrock start, and its bounds when bounded."""
    odd = np.arange(n) % 2 == 0
    x0 = np.where(odd, -1.2, 1.0)
    if not bounded:
        return x0, None
    return x0, kestrin.Bounds(np.where(odd, -1.5, -1.0), np.where(odd, 0.5, np.inf))


def clock_pair_seconds() -> float:
    """The cost of the two clock reads around each evaluation."""
    clock = time.perf_counter
    reps = 200000
    t0 = clock()
    for _ in range(reps):
        clock()
        clock()
    return (clock() - t0) / reps


def python_block(n: int, m: int, bounded: bool, budget_s: float) -> float:
    """Own seconds per evaluation of kestrin.minimize over solves lasting budget_s."""
    x0, bounds = start_and_bounds(n, bounded)
    g = np.full(n, 1e-3)
    clock = time.perf_counter
    in_fun = 0.0
    k = 0
    evaluations = 0

    def fun(x):
        nonlocal in_fun, k
        t = clock()
        k += 1
        value = (1.0 - 1e-9 * k, g)
        in_fun += clock() - t
        return value

    total = 0.0
    start = clock()
    while clock() - start < budget_s:
        k = 0
        t0 = clock()
        kestrin.minimize(
            fun, x0, bounds, memory=m, max_evaluations=EVALUATIONS, max_iterations=None,
            factr=0.0, gradtol=0.0,
        )
        total += clock() - t0
        evaluations += k
    return (total - in_fun) / evaluations


def core_block(small_bench: str, n: int, m: int, bounded: bool, block_ms: float) -> float:
    """The core's own microseconds per evaluation over one block, from kestrin-bench-small."""
    with tempfile.NamedTemporaryFile(suffix=".csv") as out:
        subprocess.run(
            [small_bench, "--n", str(n), "--m", str(m), "--bounds",
             "active" if bounded else "none", "--blocks", "1", "--block-ms", str(block_ms),
             "--objective", "slope", "--core-only", "--csv", out.name],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        with open(out.name, newline="") as f:
            return float(next(csv.DictReader(f))["core_own_us_per_eval"])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--small-bench", required=True, help="path of kestrin-bench-small")
    parser.add_argument("--n", default="10,100,1000")
    parser.add_argument("--m", type=int, default=5)
    parser.add_argument("--blocks", type=int, default=7)
    parser.add_argument("--block-ms", type=float, default=50.0)
    args = parser.parse_args()
    ns = [int(v) for v in args.n.split(",")]
    clocks = clock_pair_seconds()
    print("| n | m | bounds | Python own us/eval | core own us/eval | Python adds us/eval |")
    print("|---:|---:|---|---:|---:|---:|")
    for bounded in (False, True):
        for n in ns:
            # The core's blocks and the package's alternate, so that both
            # medians see the same drift of a shared machine.
            own, core = [], []
            for _ in range(args.blocks):
                core.append(core_block(args.small_bench, n, args.m, bounded, args.block_ms))
                own.append(python_block(n, args.m, bounded, args.block_ms * 1e-3) - clocks)
            py_us = statistics.median(own) * 1e6
            core_us = statistics.median(core)
            print(f"| {n} | {args.m} | {'active' if bounded else 'none'} | {py_us:.3f} | "
                  f"{core_us:.3f} | {py_us - core_us:.3f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
