"""kestrin: minimization of a smooth function under simple bounds.

A limited-memory quasi-Newton method: each variable may have a lower bound,
an upper bound, both or neither. The optimizer is kestrin's C++ library, so a
run gives the same bits as the same run through the C++ API.

    >>> import numpy as np, kestrin
    >>> def fun(x):
    ...     f = float(np.sum((x - 3.0) ** 2))
    ...     return f, 2.0 * (x - 3.0)
    >>> r = kestrin.minimize(fun, np.zeros(4), bounds=[(0, 1)] * 4)
    >>> r.success, r.x
    (True, array([1., 1., 1., 1.]))

`minimize` is the one-call form; `Solver` is the stepwise (ask/tell) form
with save and resume; `check_gradient` compares a gradient with central
differences.
"""

from __future__ import annotations

import enum
import math
import numbers
from typing import Any, Callable, Optional

import numpy as np

from ._kestrin import Iterate, StateError, _check_gradient, _Event, _Solver, _Status, _status_text

__all__ = [
    "Bounds",
    "Event",
    "GradientCheck",
    "Iterate",
    "OptimizeResult",
    "Solver",
    "StateError",
    "Status",
    "check_gradient",
    "minimize",
]

__version__ = "0.1.0"

_INT_MAX = 2**31 - 1


class Status(enum.Enum):
    """Why a run ended. str() gives the words, e.g. "converged (projected
    gradient)"; int() the value, the same as the C++ API's."""

    RUNNING = int(_Status.RUNNING)
    CONVERGED_GRADIENT = int(_Status.CONVERGED_GRADIENT)
    CONVERGED_REDUCTION = int(_Status.CONVERGED_REDUCTION)
    LINE_SEARCH_FAILED = int(_Status.LINE_SEARCH_FAILED)
    ITERATION_LIMIT = int(_Status.ITERATION_LIMIT)
    EVALUATION_LIMIT = int(_Status.EVALUATION_LIMIT)
    STOPPED = int(_Status.STOPPED)
    INVALID_INPUT = int(_Status.INVALID_INPUT)
    TOO_LARGE = int(_Status.TOO_LARGE)
    NON_FINITE_VALUE = int(_Status.NON_FINITE_VALUE)
    TIME_LIMIT = int(_Status.TIME_LIMIT)
    OUT_OF_MEMORY = int(_Status.OUT_OF_MEMORY)

    def __str__(self) -> str:
        return _status_text(_Status(self.value))

    def __int__(self) -> int:
        return self.value

    @property
    def converged(self) -> bool:
        return self in (Status.CONVERGED_GRADIENT, Status.CONVERGED_REDUCTION)


class Event(enum.Enum):
    """What a stepwise run needs next (Solver.next()). str() gives the name in
    lower case, e.g. "evaluate"."""

    EVALUATE = int(_Event.EVALUATE)
    ITERATE = int(_Event.ITERATE)
    DONE = int(_Event.DONE)

    def __str__(self) -> str:
        return self.name.lower()

    def __int__(self) -> int:
        return self.value


HISTORY_DTYPE = np.dtype(
    [
        ("iteration", np.int32),
        ("f", np.float64),
        ("projected_gradient_norm", np.float64),
        ("step_length", np.float64),
        ("evaluations", np.int32),
        ("elapsed_seconds", np.float64),
    ]
)


class Bounds:
    """Simple bounds lower <= x <= upper given as two arrays (or scalars).

    None, -inf in `lower` or +inf in `upper` means no bound on that side.
    """

    def __init__(self, lower: Any = None, upper: Any = None):
        self.lower = lower
        self.upper = upper

    def __repr__(self) -> str:
        return f"Bounds(lower={self.lower!r}, upper={self.upper!r})"


class OptimizeResult:
    """The outcome of a run.

    Attributes: x, fun, jac (the gradient at x), nit (iterations), nfev
    (evaluations), status (a kestrin.Status), message, success (True only
    for a converged run), projected_gradient_norm, initial_fun,
    initial_projected_gradient_norm, skipped_updates, cauchy_segments,
    time_total / time_objective / time_own (seconds), notes (messages of the
    optimizer that were not printed), non_finite (where the objective first
    returned a non-finite value, or None), history (a NumPy structured array
    with one record per iterate when history=True was asked for, else None),
    report (the reports when report="collect"), task and info (the core's
    own codes).
    """

    def __init__(self, fields: dict, history: bool):
        self.__dict__.update(fields)
        self.status = Status(int(fields["status"]))
        records = fields.get("history", [])
        self.history = np.array(records, dtype=HISTORY_DTYPE) if history else None
        self._summary = fields["summary"]
        del self.__dict__["summary"]

    def summary(self) -> str:
        """A few lines for a person: the ending, f, the projected gradient, the counters."""
        return self._summary

    def __repr__(self) -> str:
        return self._summary.rstrip("\n")

    def keys(self):
        return [k for k in self.__dict__ if not k.startswith("_")]

    def __getitem__(self, key: str):
        return getattr(self, key)


class GradientCheck:
    """The verdict of check_gradient: ok, max_relative_error, wrong_components,
    worst (a list of (index, analytic, numeric, relative_error), worst first),
    verdict (one line) and summary() (the verdict and a table)."""

    def __init__(self, fields: dict):
        self.ok = bool(fields["ok"])
        self.max_relative_error = fields["max_relative_error"]
        self.wrong_components = fields["wrong_components"]
        self.worst = [tuple(w) for w in fields["worst"]]
        self.verdict = fields["verdict"]
        self._summary = fields["summary"]

    def summary(self) -> str:
        return self._summary

    def __bool__(self) -> bool:
        return self.ok

    def __repr__(self) -> str:
        return self._summary.rstrip("\n")


def _vector(name: str, value: Any, n: Optional[int] = None) -> np.ndarray:
    """A contiguous float64 vector, converted once; clear errors otherwise."""
    if value is None or isinstance(value, (str, bytes)):
        what = "None" if value is None else type(value).__name__
        raise TypeError(f"{name} must be an array of numbers, not {what}")
    if np.iscomplexobj(value):
        raise TypeError(f"{name} must be real: it holds complex numbers (pass .real if meant)")
    try:
        a = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} must be an array of numbers: {e}") from None
    if a.ndim == 0:
        # A number: one variable, or the same value for all n.
        return np.full(1 if n is None else n, float(a))
    if a.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional (got shape {a.shape})")
    if n is not None and a.size != n:
        raise ValueError(f"{name} has {a.size} values for {n} variables")
    return np.ascontiguousarray(a)


def _side(values: Any, n: int, none: float, name: str) -> np.ndarray:
    if values is None:
        return np.full(n, none)
    if isinstance(values, numbers.Real):
        return np.full(n, float(values))
    if isinstance(values, np.ndarray) and values.ndim == 0:
        return np.full(n, float(values))
    if isinstance(values, (list, tuple)):
        values = [none if v is None else v for v in values]
    return _vector(name, values, n)


def _is_pair(item: Any) -> bool:
    """Whether an item of bounds could be one variable's (low, high)."""
    if item is None or isinstance(item, (numbers.Real, str, bytes)):
        return False
    try:
        return len(item) == 2
    except TypeError:
        return False


def _pairs(pairs: list, n: int):
    if len(pairs) != n:
        raise ValueError(
            f"bounds has {len(pairs)} (low, high) pairs for {n} variables (give one pair per "
            "variable, or two sides (lower, upper) of n values or scalars each)"
        )
    lower = np.empty(n)
    upper = np.empty(n)
    for i, pair in enumerate(pairs):
        if not _is_pair(pair):
            raise ValueError(f"bounds[{i}] must be a (low, high) pair (got {pair!r})")
        low, high = pair
        try:
            lower[i] = -math.inf if low is None else float(low)
            upper[i] = math.inf if high is None else float(high)
        except (TypeError, ValueError):
            raise TypeError(f"bounds[{i}] must hold numbers or None (got {pair!r})") from None
    return lower, upper


def _bounds(bounds: Any, n: int):
    """(lower, upper) arrays, or (None, None) without bounds.

    The forms (see minimize): None; kestrin.Bounds(lower, upper); two sides
    (lower, upper), each None, a scalar or n values; n (low, high) pairs; an
    (n, 2) or a (2, n) array. A sequence of two items that are not both
    pairs is two sides. With n = 2, where two pairs and two sides of two
    values look alike, two pairs are read as pairs, except two NumPy arrays,
    which are the sides (lower, upper); a 2 x 2 array is read by rows, as
    pairs; kestrin.Bounds says (lower, upper) without doubt.
    """
    if bounds is None:
        return None, None
    if isinstance(bounds, Bounds):
        lower = _side(bounds.lower, n, -math.inf, "bounds.lower")
        upper = _side(bounds.upper, n, math.inf, "bounds.upper")
    elif isinstance(bounds, (str, bytes)) or isinstance(bounds, numbers.Real):
        raise TypeError(
            "bounds must be n (low, high) pairs, two sides (lower, upper) or kestrin.Bounds "
            f"(got {type(bounds).__name__})"
        )
    elif isinstance(bounds, np.ndarray) and bounds.ndim == 2:
        if bounds.shape == (n, 2):
            lower = _side(bounds[:, 0], n, -math.inf, "bounds[:, 0] (lower)")
            upper = _side(bounds[:, 1], n, math.inf, "bounds[:, 1] (upper)")
        elif bounds.shape == (2, n):
            lower = _side(bounds[0], n, -math.inf, "bounds[0] (lower)")
            upper = _side(bounds[1], n, math.inf, "bounds[1] (upper)")
        else:
            raise ValueError(
                f"bounds of shape {bounds.shape} for {n} variables: give an ({n}, 2) array of "
                f"(low, high) rows or a (2, {n}) array of the sides (lower, upper)"
            )
    else:
        try:
            items = list(bounds)
        except TypeError:
            raise TypeError(
                "bounds must be n (low, high) pairs, two sides (lower, upper) or kestrin.Bounds "
                f"(got {type(bounds).__name__})"
            ) from None
        two_sides = len(items) == 2 and not (
            n == 2
            and all(_is_pair(item) for item in items)
            and not all(isinstance(item, np.ndarray) for item in items)
        )
        if two_sides and n != 2 and all(_is_pair(item) for item in items):
            # Two (low, high) pairs, or sides of two values each: too few either way.
            raise ValueError(
                f"bounds has 2 (low, high) pairs for {n} variables (read as the sides "
                f"(lower, upper), each side has 2 values: give {n} of them)"
            )
        if two_sides:
            lower = _side(items[0], n, -math.inf, "bounds[0] (lower)")
            upper = _side(items[1], n, math.inf, "bounds[1] (upper)")
        else:
            lower, upper = _pairs(items, n)
    # The whole arrays at once (a loop in Python over n variables cost more
    # than the run itself at a thousand), then the first offending variable
    # told in the terms of its own first failed test.
    with np.errstate(invalid="ignore"):
        bad = (
            np.isnan(lower) | np.isnan(upper) | (lower == math.inf) | (upper == -math.inf)
            | (lower > upper)
        )
    if bad.any():
        i = int(np.argmax(bad))
        lo, hi = float(lower[i]), float(upper[i])
        if math.isnan(lo) or math.isnan(hi):
            raise ValueError(f"bounds[{i}] = ({lo}, {hi}): a bound is NaN")
        if lo == math.inf or hi == -math.inf:
            raise ValueError(f"bounds[{i}] = ({lo}, {hi}): no feasible value")
        if lo > hi:
            raise ValueError(f"bounds[{i}] = ({lo}, {hi}): low > high")
    return lower, upper


def _cap(name: str, value: Optional[int], least: int) -> int:
    if value is None:
        return _INT_MAX
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer or None (got {type(value).__name__})")
    if value < least:
        raise ValueError(f"{name} must be at least {least} (got {value})")
    return int(min(value, _INT_MAX))


def _real(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number (got {type(value).__name__})")
    return float(value)


def _jac_argument(jac: Any):
    if jac is True:
        return None
    if callable(jac):
        return jac
    raise ValueError(
        "kestrin needs the gradient: pass fun returning (f, g) with jac=True, or jac=callable "
        "returning g (kestrin.check_gradient tests a gradient against finite differences)"
    )


class Solver:
    """One run in stepwise (ask/tell) form, with save and resume.

        s = kestrin.Solver(x0, bounds)
        while (x := s.ask()) is not None:
            s.tell(*fun(x))
        r = s.result()

    `ask()` returns the point to evaluate (a read-only view, valid until the
    next call: copy it to keep it) or None when the run has ended; `next()`
    gives the finer protocol (Event.EVALUATE, Event.ITERATE, Event.DONE) with
    `iterate` at each new iterate. `save()` returns the whole run as bytes and
    `Solver.resume(data)` continues it bit for bit, here or in another
    process. The options are those of `minimize`.
    """

    def __init__(
        self,
        x0: Any,
        bounds: Any = None,
        *,
        memory: int = 5,
        factr: float = 1e7,
        gradtol: float = 1e-5,
        max_iterations: Optional[int] = 1000,
        max_evaluations: Optional[int] = 10000,
        print_level: int = -1,
        report: Any = None,
        history: bool = False,
        max_seconds: Optional[float] = None,
        non_finite: str = "stop",
        threads: int = 1,
        _core: Optional[_Solver] = None,
    ):
        self._history = bool(history)
        if _core is not None:
            self._core = _core
            return
        x = _vector("x0", x0)
        if x.size == 0:
            raise ValueError("x0 is empty: no variables")
        lower, upper = _bounds(bounds, x.size)
        if isinstance(memory, bool) or not isinstance(memory, numbers.Integral):
            raise TypeError(f"memory must be an integer (got {type(memory).__name__})")
        if memory < 1:
            raise ValueError(f"memory must be at least 1 (got {memory})")
        if memory > _INT_MAX:
            raise ValueError(
                f"memory = {memory} is beyond the optimizer's 32-bit counts (at most {_INT_MAX}); "
                "its workspace grows as 11 memory**2 doubles, and 3 to 20 pairs is the useful range"
            )
        if isinstance(print_level, bool) or not isinstance(print_level, numbers.Integral):
            raise TypeError(f"print_level must be an integer (got {type(print_level).__name__})")
        if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
            raise TypeError(f"threads must be an integer (got {type(threads).__name__})")
        if not 1 <= threads <= 64:
            raise ValueError(f"threads must be from 1 to 64 (got {threads})")
        seconds = math.inf if max_seconds is None else _real("max_seconds", max_seconds)
        if not seconds >= 0:
            raise ValueError(f"max_seconds must be a number >= 0 or None (got {max_seconds})")
        if not (report is None or report == "collect" or hasattr(report, "write")):
            raise TypeError("report must be a file-like object with write(), 'collect' or None")
        self._core = _Solver(
            x,
            lower,
            upper,
            int(memory),
            _real("factr", factr),
            _real("gradtol", gradtol),
            _cap("max_iterations", max_iterations, 0),
            _cap("max_evaluations", max_evaluations, 1),
            int(max(min(print_level, _INT_MAX), -_INT_MAX)),
            str(non_finite),
            self._history,
            seconds,
            report,
            int(threads),
        )

    def next(self) -> Event:
        """Runs the optimizer until it needs something; the GIL is released meanwhile."""
        return Event(int(self._core.next()))

    def ask(self) -> Optional[np.ndarray]:
        """The next point to evaluate, or None when the run has ended."""
        if self._core.pending():
            return self._core.x()
        while True:
            e = self._core.next()
            if e == _Event.EVALUATE:
                return self._core.x()
            if e == _Event.DONE:
                return None

    def tell(self, f: float, g: Any) -> None:
        """f and its gradient g at the point of the last ask()/next()."""
        self._core.tell(f, g)

    @property
    def x(self) -> np.ndarray:
        """The point where f and g are wanted (read-only view)."""
        return self._core.x()

    @property
    def iterate(self) -> Iterate:
        """The latest iterate (copies of x and g)."""
        return self._core.iterate()

    def run(
        self, fun: Callable, jac: Any = True, callback: Optional[Callable] = None
    ) -> "OptimizeResult":
        """Drives the run to its end with fun (and jac) and returns the result.

        An exception from fun, jac or callback propagates unchanged; run()
        again continues the run as if uninterrupted.
        """
        self._core.run(fun, _jac_argument(jac), callback)
        return self.result()

    def stop(self) -> None:
        """Ends the run (Status.STOPPED); the result is the last iterate.

        From inside fun or jac during run(), the run ends once they return
        (that evaluation counts); from another thread while next() or run()
        is in the optimizer, once its current step is complete. stop() is the
        one method another thread may call then: save() and result() raise.
        """
        self._core.stop()

    @property
    def awaiting_values(self) -> bool:
        """Whether the run waits for f and g at x: after ask() or Event.EVALUATE until
        tell(), also in a run resumed from a snapshot saved in between."""
        return self._core.pending()

    @property
    def done(self) -> bool:
        return self._core.done()

    @property
    def status(self) -> Status:
        return Status(int(self._core.status()))

    def result(self) -> OptimizeResult:
        return OptimizeResult(self._core.result(), self._history)

    def save(self) -> bytes:
        """The whole run as bytes (a versioned snapshot)."""
        return self._core.save()

    @classmethod
    def resume(cls, data: bytes, *, report: Any = None, history: Optional[bool] = None) -> "Solver":
        """Continues a run saved with save(); raises kestrin.StateError for bytes that are
        not an intact snapshot, or not one a run can leave. The run keeps recording its
        history when it did (result().history then holds every record since the start);
        history=False leaves it out of the result."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes (got {type(data).__name__})")
        core = _Solver.resume(bytes(data), report)
        recorded = core.records_history()
        if history and not recorded:
            raise ValueError("history=True: the saved run does not record its history")
        return cls(None, _core=core, history=recorded if history is None else bool(history))

    def __len__(self) -> int:
        return self._core.size()


def minimize(
    fun: Callable,
    x0: Any,
    bounds: Any = None,
    *,
    jac: Any = True,
    memory: int = 5,
    factr: float = 1e7,
    gradtol: float = 1e-5,
    max_iterations: Optional[int] = 1000,
    max_evaluations: Optional[int] = 10000,
    callback: Optional[Callable] = None,
    print_level: int = -1,
    report: Any = None,
    history: bool = False,
    max_seconds: Optional[float] = None,
    non_finite: str = "stop",
    threads: int = 1,
) -> OptimizeResult:
    """Minimizes fun from x0 within bounds.

    fun(x) returns (f, g) when jac=True, or f alone with jac(x) returning g.
    x is a read-only float64 array valid during the call (copy it to keep
    it); g may be any sequence of len(x) numbers (a float64 array is read in
    place).

    bounds: None; n (low, high) pairs, one per variable (a list of tuples or
    an (n, 2) array); two sides (lower, upper), each None, a scalar for
    every variable or n values (a tuple of two arrays or lists, a (2, n)
    array); or kestrin.Bounds(lower, upper) with the same sides. None,
    -inf in lower and +inf in upper mean no bound. With n = 2, where two
    pairs and two sides of two values look alike, two sequences of two
    values are pairs, except two NumPy arrays, which are the sides; a 2 x 2
    array is read by rows, as pairs; kestrin.Bounds is never ambiguous. NaN
    bounds and low > high raise ValueError.

    memory: correction pairs kept (m >= 1; 3 to 20 is the useful range: the
    workspace takes 2 m n + 11 m**2 + 5 n + 8 m doubles, so m = 3000 takes
    792 MB whatever n). factr: stop when the relative
    reduction of f is at most factr * 2**-52 (0: only when f stops
    decreasing). gradtol: stop when the projected gradient's infinity norm
    is at most gradtol. max_iterations, max_evaluations: caps (None: none).
    max_seconds: wall-time limit. callback(iterate) is called at every
    iterate (iteration 0 is the start point); returning True or raising
    StopIteration stops the run with Status.STOPPED. print_level: the
    optimizer's own reports (-1 or below: none, its few every-level
    messages go to result.notes; 0 the explanation of an unusual ending; 1
    to 98 also a start block and the final f; 99 also five lines per
    iteration; 100 also the final x; 101 also the start point and the
    bounds), written to report (a file-like object, default sys.stdout) or
    kept in result.report with report="collect".
    history=True records one record per iterate in result.history.
    non_finite: what a NaN or infinite f or g does. "stop" (the default)
    ends the run there (Status.NON_FINITE_VALUE, the result is the last
    finite iterate). "back_off" makes the line search shorten its step at
    a trial point where the values are not finite, as where NumPy's domain
    errors give NaN, and stops at the start point. "pass" hands the values
    to the optimizer unchanged: an infinity makes its line search back
    off, but a NaN usually makes it extrapolate and fail.
    threads: threads for the optimizer's passes over the variables (1 to
    64; worth it from some 30000 variables); the results are the same bits
    at every count, and the threads sleep while fun runs.

    Returns an OptimizeResult (x, fun, jac, nit, nfev, status, message,
    success, projected_gradient_norm, history, ...); repr() shows the
    summary. An exception raised in fun, jac or callback propagates
    unchanged.

    The optimizer releases the GIL between evaluations, so runs in several
    threads proceed in parallel while none is evaluating.
    """
    solver = Solver(
        x0,
        bounds,
        memory=memory,
        factr=factr,
        gradtol=gradtol,
        max_iterations=max_iterations,
        max_evaluations=max_evaluations,
        print_level=print_level,
        report=report,
        history=history,
        max_seconds=max_seconds,
        non_finite=non_finite,
        threads=threads,
    )
    if not callable(fun):
        raise TypeError(f"fun must be callable (got {type(fun).__name__})")
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable (got {type(callback).__name__})")
    return solver.run(fun, jac, callback)


def check_gradient(
    fun: Callable,
    x: Any,
    *,
    jac: Any = True,
    relative_step: float = 6.0554544523933395e-06,
    tolerance: float = 1e-6,
    worst_count: int = 5,
) -> GradientCheck:
    """Compares the gradient of fun at x with central differences.

    fun and jac as for minimize. Component i is differenced with the step
    relative_step * max(|x_i|, 1); it is wrong when its relative error
    |analytic - numeric| / max(|analytic|, |numeric|, 1) exceeds tolerance.
    Returns a GradientCheck (ok, the worst components, a verdict); costs
    2 n + 1 evaluations.
    """
    point = _vector("x", x)
    if isinstance(worst_count, bool) or not isinstance(worst_count, numbers.Integral):
        raise TypeError(f"worst_count must be an integer (got {type(worst_count).__name__})")
    if not 0 <= worst_count <= _INT_MAX:
        raise ValueError(f"worst_count must be at least 0 (got {worst_count})")
    return GradientCheck(
        _check_gradient(
            fun,
            _jac_argument(jac),
            point,
            _real("relative_step", relative_step),
            _real("tolerance", tolerance),
            int(worst_count),
        )
    )
