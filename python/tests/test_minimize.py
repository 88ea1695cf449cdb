"""kestrin.minimize: the same bits as the C++ API, bounds of every kind, the
callback, reports, exceptions from the objective and bad input."""

import io
import math
import os
import subprocess

import numpy as np
import pytest

import kestrin
from problems import PROBLEMS, as_arrays, bounds, quadratic, rosenbrock, start

CASES = [
    ("rosenbrock", 2, "none", 5),
    ("rosenbrock", 25, "box", 5),
    ("rosenbrock", 10, "mixed", 3),
    ("rosenbrock", 12, "mixed", 1),
    ("quadratic", 30, "box", 5),
    ("quadratic", 17, "mixed", 7),
]


def cpp_run(problem, n, pattern, memory):
    exe = os.environ.get("KESTRIN_CPP_REFERENCE")
    if not exe:
        pytest.skip("KESTRIN_CPP_REFERENCE is not set (ctest sets it)")
    out = subprocess.run(
        [exe, problem, str(n), pattern, str(memory)], check=True, capture_output=True, text=True
    ).stdout.split("\n")
    status, nit, nfev, f = out[0].split()
    x = [float.fromhex(v) for v in out[1:1 + n]]
    return int(status), int(nit), int(nfev), float.fromhex(f), x


@pytest.mark.parametrize("problem,n,pattern,memory", CASES, ids=lambda v: str(v))
def test_same_bits_as_the_cpp_api(problem, n, pattern, memory):
    status, nit, nfev, f, x = cpp_run(problem, n, pattern, memory)
    r = kestrin.minimize(PROBLEMS[problem], start(n), bounds(pattern, n), memory=memory)
    assert int(r.status) == status
    assert (r.nit, r.nfev) == (nit, nfev)
    assert r.fun.hex() == f.hex()
    assert [v.hex() for v in r.x.tolist()] == [v.hex() for v in x]


@pytest.mark.parametrize(
    "form",
    ["pairs", "pairs-inf", "arrays", "Bounds", "Bounds-scalars", "array-n-by-2"],
)
def test_every_form_of_bounds_gives_the_same_run(form):
    n = 12
    pairs = bounds("mixed", n)
    lower, upper = as_arrays(pairs)
    given = {
        "pairs": pairs,
        "pairs-inf": [
            (-math.inf if lo is None else lo, math.inf if hi is None else hi) for lo, hi in pairs
        ],
        "arrays": (lower, upper),
        "Bounds": kestrin.Bounds(lower, upper),
        "Bounds-scalars": None,
        "array-n-by-2": np.column_stack([lower, upper]),
    }[form]
    if form == "Bounds-scalars":
        ref = kestrin.minimize(rosenbrock, start(n), [(-0.5, 0.5)] * n)
        r = kestrin.minimize(rosenbrock, start(n), kestrin.Bounds(-0.5, 0.5))
    else:
        ref = kestrin.minimize(rosenbrock, start(n), pairs)
        r = kestrin.minimize(rosenbrock, start(n), given)
    assert r.x.tobytes() == ref.x.tobytes() and r.nfev == ref.nfev


def _forms(n):
    """Every form of the same box: x(i) >= 0 for all i, x(i) <= 0.5 for odd i."""
    lower = np.zeros(n)
    upper = np.where(np.arange(n) % 2 == 1, 0.5, np.inf)
    return {
        "pairs": [(0.0, u) for u in upper],
        "pairs with None": [(0, None if u == np.inf else u) for u in upper],
        "array (n, 2)": np.column_stack([lower, upper]),
        "array (2, n)": np.vstack([lower, upper]),
        "tuple of arrays": (lower, upper),
        "list of arrays": [lower, upper],
        "two lists": (lower.tolist(), upper.tolist()),
        "scalar and list": (0.0, upper.tolist()),
        "Bounds": kestrin.Bounds(0.0, upper),
    }


@pytest.mark.parametrize("n", [1, 3, 50])
def test_the_forms_users_write_are_the_same_box(n):
    forms = _forms(n)
    ref = kestrin.minimize(quadratic, start(n), forms["pairs"])
    for name, given in forms.items():
        r = kestrin.minimize(quadratic, start(n), given)
        assert r.x.tobytes() == ref.x.tobytes() and r.nfev == ref.nfev, name


@pytest.mark.parametrize(
    "given,lower,upper",
    [
        # One side only, or the same interval for every variable.
        (([0.0] * 50, [math.inf] * 50), [0.0] * 50, [math.inf] * 50),
        ((np.zeros(50), None), [0.0] * 50, [math.inf] * 50),
        ((None, np.ones(50)), [-math.inf] * 50, [1.0] * 50),
        ((0.0, np.inf), [0.0] * 50, [math.inf] * 50),
        ((-1, 1), [-1.0] * 50, [1.0] * 50),
        (kestrin.Bounds(lower=0.0), [0.0] * 50, [math.inf] * 50),
    ],
    ids=["lists", "array and None", "None and array", "scalar pair", "ints", "Bounds lower"],
)
def test_sides_with_none_or_scalars(given, lower, upper):
    parsed = kestrin._bounds(given, 50)  # type: ignore[attr-defined]  # private, not in the stubs
    assert [a.tolist() for a in parsed] == [lower, upper]


@pytest.mark.parametrize(
    "given,lower,upper",
    [
        ([(0, 1), (2, 3)], [0, 2], [1, 3]),  # two pairs: pairs
        (((0, 1), (2, 3)), [0, 2], [1, 3]),
        (np.array([[0, 1], [2, 3]]), [0, 2], [1, 3]),  # 2 x 2: rows are pairs
        ((np.array([0.0, 2.0]), np.array([1.0, 3.0])), [0, 2], [1, 3]),  # two arrays: sides
        (kestrin.Bounds([0, 2], [1, 3]), [0, 2], [1, 3]),
        ((0, 1), [0, 0], [1, 1]),  # scalars: sides
        (([0, 2], None), [0, 2], [math.inf, math.inf]),
    ],
    ids=["list of pairs", "tuple of pairs", "2x2 array", "two arrays", "Bounds", "scalars",
         "side and None"],
)
def test_the_rule_for_two_variables(given, lower, upper):
    parsed = kestrin._bounds(given, 2)  # type: ignore[attr-defined]  # private, not in the stubs
    assert [a.tolist() for a in parsed] == [lower, upper]


def test_status_and_event_are_python_enums():
    import enum

    r = kestrin.minimize(rosenbrock, start(4), max_iterations=2)
    assert isinstance(r.status, enum.Enum) and isinstance(kestrin.Event.DONE, enum.Enum)
    assert r.status is kestrin.Status.ITERATION_LIMIT
    assert r.status.name == "ITERATION_LIMIT" and int(r.status) == r.status.value
    assert str(r.status) == "iteration limit" and f"{r.status.name:16s}|" == "ITERATION_LIMIT |"
    assert str(kestrin.Status.CONVERGED_GRADIENT) == "converged (projected gradient)"
    assert kestrin.Status(int(kestrin.Status.STOPPED)) is kestrin.Status.STOPPED
    s = kestrin.Solver(start(2))
    assert s.next() is kestrin.Event.EVALUATE and str(kestrin.Event.EVALUATE) == "evaluate"
    s.stop()
    assert s.status is kestrin.Status.STOPPED


def _log_barrier(x):
    """sum w (x - 2 log x), minimum at 2; NumPy's NaN (and a warning) for x <= 0."""
    w = np.arange(1.0, x.size + 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        return float(np.sum(w * (x - 2 * np.log(x)))), w * (1 - 2 / x)


@pytest.mark.parametrize("start_at", [10.0, 50.0])
def test_non_finite_back_off_shortens_the_step_where_numpy_gives_nan(start_at):
    x0 = np.full(5, start_at)
    r = kestrin.minimize(_log_barrier, x0, non_finite="back_off")
    assert r.success, r.message
    assert np.allclose(r.x, 2.0, atol=1e-3) and r.non_finite is not None
    stepwise = kestrin.Solver(x0, non_finite="back_off")
    assert stepwise.run(_log_barrier).x.tobytes() == r.x.tobytes()
    # Passed on unchanged, NumPy's NaN leaves the line search without a step.
    passed = kestrin.minimize(_log_barrier, x0, non_finite="pass")
    assert passed.status is kestrin.Status.LINE_SEARCH_FAILED
    assert "non-finite" in passed.message and "is the gradient right" not in passed.message
    # And the default stops at it.
    stopped = kestrin.minimize(_log_barrier, x0)
    assert stopped.status is kestrin.Status.NON_FINITE_VALUE


def test_max_seconds_zero_is_accepted_as_in_cpp():
    r = kestrin.minimize(rosenbrock, start(4), max_seconds=0)
    assert r.status is kestrin.Status.TIME_LIMIT and r.nfev == 1


def test_bounds_of_every_kind_hold_at_the_answer():
    # none, lower only, both, upper only, fixed: the quadratic's targets are
    # i % 7 - 3, so several of these bounds are active at the answer.
    n = 10
    pairs = [(None, None), (-1.0, None), (-0.5, 0.5), (None, -2.5), (2.0, 2.0)] * 2
    r = kestrin.minimize(quadratic, np.zeros(n), pairs)
    assert r.success, r
    lower, upper = as_arrays(pairs)
    assert np.all(r.x >= lower) and np.all(r.x <= upper)
    target = np.array([float(i % 7) - 3.0 for i in range(n)])
    np.testing.assert_allclose(r.x, np.clip(target, lower, upper), atol=1e-5)


def test_separate_jac_and_result_fields():
    def f(x):
        return rosenbrock(x)[0]

    def g(x):
        return rosenbrock(x)[1]

    r = kestrin.minimize(f, start(2), jac=g, history=True)
    ref = kestrin.minimize(rosenbrock, start(2))
    assert r.x.tobytes() == ref.x.tobytes()
    assert r.success and r.status == ref.status
    assert r.jac.shape == (2,) and r.x.flags.owndata is False  # adopted, not copied
    assert r.projected_gradient_norm < 1e-4 and r.fun < 1e-10
    assert "converged" in repr(r) and r.message
    assert r.history is not None and r.history["iteration"][0] == 0
    assert len(r.history) == r.nit + 1 and r.history["f"][-1] == r.fun


def test_callback_stops_the_run():
    seen = []

    def stop_at_three(it):
        seen.append((it.iteration, it.f, it.x.copy()))
        return it.iteration == 3

    r = kestrin.minimize(rosenbrock, start(2), callback=stop_at_three)
    assert r.status == kestrin.Status.STOPPED and not r.success
    assert r.nit == 3 and [s[0] for s in seen] == [0, 1, 2, 3]
    assert r.x.tobytes() == seen[-1][2].tobytes()

    def raise_stop(it):
        if it.iteration == 2:
            raise StopIteration

    assert kestrin.minimize(rosenbrock, start(2), callback=raise_stop).nit == 2


class Boom(Exception):
    pass


def test_exception_in_fun_propagates_unchanged_and_solver_stays_usable():
    calls = {"n": 0}
    boom = Boom("at evaluation 7")

    def flaky(x):
        calls["n"] += 1
        if calls["n"] == 7:
            raise boom
        return rosenbrock(x)

    with pytest.raises(Boom) as e:
        kestrin.minimize(flaky, start(4))
    assert e.value is boom

    s = kestrin.Solver(start(4))
    calls["n"] = 0
    with pytest.raises(Boom):
        s.run(flaky)
    r = s.run(flaky)  # goes on with the same evaluation
    ref = kestrin.minimize(rosenbrock, start(4))
    assert r.x.tobytes() == ref.x.tobytes() and r.nfev == ref.nfev


def test_reports_go_to_the_runs_stream_or_the_result(capfd):
    out = io.StringIO()
    kestrin.minimize(rosenbrock, start(2), print_level=1, report=out)
    assert "At iterate 0" in out.getvalue()
    r = kestrin.minimize(rosenbrock, start(2), print_level=1, report="collect")
    assert r.report == out.getvalue()
    kestrin.minimize(rosenbrock, start(2))  # print_level -1: silent
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""


def bad(**kw):
    args = dict(fun=rosenbrock, x0=start(3), bounds=None)
    args.update(kw)
    return lambda: kestrin.minimize(args.pop("fun"), args.pop("x0"), args.pop("bounds"), **args)


@pytest.mark.parametrize(
    "call,error,words",
    [
        (bad(x0=np.zeros((2, 2))), ValueError, "one-dimensional"),
        (bad(x0=[]), ValueError, "empty"),
        (bad(x0="abc"), TypeError, "array of numbers"),
        (bad(x0=[1.0, "a", 2.0]), TypeError, "array of numbers"),
        (bad(bounds=[(0, 1)] * 2), ValueError, "2 (low, high) pairs for 3"),
        (bad(bounds=[(0, 1)] * 4), ValueError, "4 (low, high) pairs for 3"),
        (bad(bounds=np.zeros((3, 3))), ValueError, "(3, 2) array"),
        (bad(bounds=[(0, 1), (math.nan, 1), (0, 1)]), ValueError, "NaN"),
        (bad(bounds=[(0, 1), (2, 1), (0, 1)]), ValueError, "low > high"),
        (bad(bounds=[(0, 1), (math.inf, None), (0, 1)]), ValueError, "no feasible"),
        (bad(bounds=[(0, 1), 5, (0, 1)]), ValueError, "pair"),
        (bad(bounds=[(0, 1), ("a", 1), (0, 1)]), TypeError, "numbers or None"),
        (bad(bounds=(np.zeros(2), np.ones(2))), ValueError, "2 (low, high) pairs for 3"),
        (bad(bounds=(np.zeros(4), None)), ValueError, "4 values for 3"),
        (bad(x0=None), TypeError, "x0 must be an array of numbers, not None"),
        (bad(x0=np.ones(3) * 1j), TypeError, "x0 must be real"),
        (bad(memory=2**40), ValueError, "at most 2147483647"),
        (bad(max_seconds=-1.0), ValueError, "max_seconds must be a number >= 0"),
        (bad(fun=lambda x: (1.0, None)), TypeError, "fun returned None as the gradient"),
        (bad(fun=lambda x: (1.0, 2.0)), ValueError, "fun returned a scalar as the gradient"),
        (bad(fun=lambda x: (1j, np.zeros(3))), TypeError, "fun returned a complex f"),
        (bad(fun=lambda x: (1.0, np.zeros(3) * 1j)), TypeError, "complex gradient"),
        (bad(bounds=42), TypeError, "bounds"),
        (bad(memory=0), ValueError, "memory"),
        (bad(memory=2.5), TypeError, "memory"),
        (bad(factr=-1.0), ValueError, "factr"),
        (bad(gradtol="x"), TypeError, "gradtol"),
        (bad(max_iterations=-1), ValueError, "max_iterations"),
        (bad(jac=False), ValueError, "needs the gradient"),
        (bad(non_finite="ignore"), ValueError, "non_finite"),
        (bad(threads=0), ValueError, "threads"),
        (bad(threads=65), ValueError, "threads"),
        (bad(threads=2.0), TypeError, "threads"),
        (bad(report=3), TypeError, "report"),
        (bad(fun=lambda x: 1.0), TypeError, "(f, g)"),
        (bad(fun=lambda x: (1.0, np.zeros(2))), ValueError, "shape (2,)"),
        (bad(fun=lambda x: ("f", np.zeros(3))), TypeError, "f must be a real number"),
        (bad(fun=lambda x: (1.0, "abc")), TypeError, "gradient"),
        (bad(fun=3), TypeError, "callable"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_bad_input_raises_a_clear_error(call, error, words):
    with pytest.raises(error, match=None) as e:
        call()
    assert words in str(e.value)


@pytest.mark.parametrize(
    "pairs,message",
    [
        # The first offending variable is named, with its own first failed test.
        ([(0, 1), (0, 1), (2, 1), (math.nan, 1)], "bounds[2] = (2.0, 1.0): low > high"),
        ([(0, 1), (math.nan, -math.inf), (2, 1)], "bounds[1] = (nan, -inf): a bound is NaN"),
        ([(0, 1), (0, 1), (None, -math.inf)], "bounds[2] = (-inf, -inf): no feasible value"),
        ([(5, 1)] + [(0, 1)] * 1999 + [(math.nan, 1)], "bounds[0] = (5.0, 1.0): low > high"),
        ([(0, 1)] * 1999 + [(math.inf, math.inf)], "bounds[1999] = (inf, inf): no feasible"),
    ],
)
def test_bad_bounds_name_the_first_offending_variable(pairs, message):
    with pytest.raises(ValueError) as e:
        kestrin.minimize(rosenbrock, np.zeros(len(pairs)), pairs)
    assert message in str(e.value)


def test_threads_give_the_same_bits():
    # Large enough that the optimizer's passes split among the threads.
    n = 40000
    x0 = np.where(np.arange(n) % 2 == 0, 3.0, -2.0)
    lower = np.where(np.arange(n) % 3 == 0, -1.0, -np.inf)
    upper = np.full(n, 0.8)

    def fun(x):
        t = x[1:] - x[:-1] ** 2
        s = 1.0 - x[:-1]
        g = np.zeros_like(x)
        g[:-1] = -400.0 * x[:-1] * t - 2.0 * s
        g[1:] += 200.0 * t
        return float(np.sum(100.0 * t * t + s * s)), g

    one = kestrin.minimize(fun, x0, (lower, upper), max_iterations=25)
    for threads in (2, 4):
        r = kestrin.minimize(fun, x0, (lower, upper), max_iterations=25, threads=threads)
        assert r.nit == one.nit and r.nfev == one.nfev
        assert r.x.tobytes() == one.x.tobytes() and r.jac.tobytes() == one.jac.tobytes()
        assert np.float64(r.fun).tobytes() == np.float64(one.fun).tobytes()


def test_other_dtypes_and_layouts_are_converted_once():
    x32 = start(6).astype(np.float32)
    r = kestrin.minimize(rosenbrock, x32)
    ref = kestrin.minimize(rosenbrock, x32.astype(np.float64))
    assert r.x.tobytes() == ref.x.tobytes()
    strided = np.repeat(start(6), 2)[::2]
    unit = kestrin.minimize(rosenbrock, start(6))
    assert kestrin.minimize(rosenbrock, strided).x.tobytes() == unit.x.tobytes()
    # A gradient returned as a list or as float32 is converted.
    r = kestrin.minimize(lambda x: (rosenbrock(x)[0], list(rosenbrock(x)[1])), start(6))
    assert r.x.tobytes() == kestrin.minimize(rosenbrock, start(6)).x.tobytes()


def test_x_handed_to_fun_is_a_read_only_view():
    def fun(x):
        assert not x.flags.writeable and x.dtype == np.float64
        with pytest.raises(ValueError):
            x[0] = 1.0
        return rosenbrock(x)

    assert kestrin.minimize(fun, start(2)).success
