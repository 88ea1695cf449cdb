"""kestrin.Solver: ask/tell, save and resume bit for bit, threads, and the
gradient check."""

import io
import threading
import time
from typing import Dict, List, Tuple

import numpy as np
import pytest

import kestrin
from problems import bounds, quadratic, rosenbrock, start


def test_ask_tell_is_the_same_run_as_minimize():
    n = 10
    s = kestrin.Solver(start(n), bounds("mixed", n), memory=3)
    while (x := s.ask()) is not None:
        s.tell(*rosenbrock(x))
    r = s.result()
    ref = kestrin.minimize(rosenbrock, start(n), bounds("mixed", n), memory=3)
    assert r.x.tobytes() == ref.x.tobytes() and (r.nit, r.nfev) == (ref.nit, ref.nfev)
    assert s.done and s.status == ref.status


def test_next_gives_every_event_and_misuse_raises():
    s = kestrin.Solver(start(2))
    with pytest.raises(RuntimeError):
        s.tell(1.0, np.zeros(2))  # nothing asked for yet
    assert s.next() == kestrin.Event.EVALUATE
    with pytest.raises(RuntimeError):
        s.next()  # tell first
    with pytest.raises(ValueError, match=r"tell\(\) was given a gradient of shape \(3,\) for 2"):
        s.tell(1.0, np.zeros(3))
    with pytest.raises(TypeError, match=r"tell\(\) was given None as the gradient"):
        s.tell(1.0, None)  # type: ignore[arg-type]  # None on purpose: its message is tested
    s.tell(*rosenbrock(s.x))
    assert s.next() == kestrin.Event.ITERATE and s.iterate.iteration == 0
    s.stop()
    assert s.done and s.status == kestrin.Status.STOPPED


@pytest.mark.parametrize("pattern", ["none", "box", "mixed"])
def test_save_and_resume_at_every_evaluation_is_bit_for_bit(pattern):
    n = 8
    ref = kestrin.minimize(quadratic, start(n), bounds(pattern, n), memory=2)
    for stop_at in range(1, ref.nfev + 1):
        s = kestrin.Solver(start(n), bounds(pattern, n), memory=2)
        for _ in range(stop_at):
            x = s.ask()
            if x is None:
                break
            s.tell(*quadratic(x))
        data = s.save()
        assert isinstance(data, bytes)
        resumed = kestrin.Solver.resume(data)
        r = resumed.run(quadratic)
        assert r.x.tobytes() == ref.x.tobytes() and r.nfev == ref.nfev, stop_at


def test_resume_refuses_damaged_bytes():
    s = kestrin.Solver(start(4))
    s.tell(*rosenbrock(s.ask()))
    data = bytearray(s.save())
    data[len(data) // 2] ^= 0x40
    with pytest.raises(kestrin.StateError):
        kestrin.Solver.resume(bytes(data))
    with pytest.raises(kestrin.StateError):
        kestrin.Solver.resume(b"not a snapshot")
    with pytest.raises(TypeError):
        kestrin.Solver.resume("text")  # type: ignore[arg-type]  # not bytes, on purpose


def test_runs_in_threads_are_independent_and_report_to_their_own_streams():
    sizes = [6, 9, 12, 15, 18, 21]

    def solve(n, out):
        return kestrin.minimize(
            rosenbrock, start(n), bounds("mixed", n), print_level=99, report=out
        )

    alone = {}
    for n in sizes:
        out = io.StringIO()
        alone[n] = (solve(n, out).x.tobytes(), out.getvalue())

    results: Dict[int, List[Tuple[bytes, str]]] = {}

    def worker(n):
        for _ in range(3):
            out = io.StringIO()
            r = solve(n, out)
            results.setdefault(n, []).append((r.x.tobytes(), out.getvalue()))

    threads = [threading.Thread(target=worker, args=(n,)) for n in sizes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in sizes:
        assert results[n] == [alone[n]] * 3


def test_one_solver_is_not_driven_by_two_threads_at_once():
    gate = threading.Event()
    release = threading.Event()
    errors = []

    def slow(x):
        gate.set()
        release.wait(5)
        return rosenbrock(x)

    s = kestrin.Solver(start(2))
    t = threading.Thread(target=lambda: s.run(slow))
    t.start()
    gate.wait(5)
    try:
        s.next()
    except RuntimeError as e:
        errors.append(str(e))
    release.set()
    t.join()
    assert errors and s.done


@pytest.mark.parametrize("fault", ["none", "one-component", "sign", "scaled"])
def test_check_gradient_catches_a_wrong_gradient(fault):
    def fun(x):
        f, g = rosenbrock(x)
        if fault == "one-component":
            g[3] += 1.0
        elif fault == "sign":
            g = -g
        elif fault == "scaled":
            g = 2.0 * g
        return f, g

    c = kestrin.check_gradient(fun, start(6) * 0.5)
    assert c.ok == (fault == "none"), c.summary()
    if fault == "one-component":
        assert c.worst[0][0] == 3 and c.wrong_components == 1
    assert c.verdict and repr(c)


@pytest.mark.parametrize("pattern", ["none", "box", "mixed"])
def test_a_snapshot_saved_between_ask_and_tell_continues(pattern):
    n = 6
    ref = kestrin.minimize(rosenbrock, start(n), bounds(pattern, n), memory=3)
    for asked in (1, 2, 7):
        s = kestrin.Solver(start(n), bounds(pattern, n), memory=3)
        for _ in range(asked - 1):
            s.tell(*rosenbrock(s.ask()))
        asked_x = s.ask()
        assert asked_x is not None and s.awaiting_values
        x = asked_x.copy()
        r = kestrin.Solver.resume(s.save())
        assert r.awaiting_values and r.x.tobytes() == x.tobytes()
        again = r.ask()  # the same point, asked again
        assert again is not None and again.tobytes() == x.tobytes()
        with pytest.raises(RuntimeError):
            r.next()  # its values come first
        out = r.run(rosenbrock)
        assert not r.awaiting_values
        assert out.x.tobytes() == ref.x.tobytes() and out.nfev == ref.nfev, asked


def test_stop_inside_fun_ends_the_run_once_fun_returns():
    calls = []
    s = kestrin.Solver(start(6), bounds("box", 6))

    def fun(x):
        calls.append(1)
        if len(calls) == 5:
            s.stop()
            assert not s.done  # the run ends once fun returns
            with pytest.raises(RuntimeError, match="inside fun"):
                s.tell(*rosenbrock(x))
            with pytest.raises(RuntimeError, match="inside fun"):
                s.next()
            assert s.awaiting_values and s.save()  # a snapshot with the values pending
        return rosenbrock(x)

    r = s.run(fun)
    assert r.status == kestrin.Status.STOPPED and r.nfev == len(calls) == 5
    assert s.done and s.run(fun).status == kestrin.Status.STOPPED and len(calls) == 5


@pytest.mark.parametrize("attempt", range(3))
def test_stop_from_another_thread_ends_a_running_run(attempt):
    started = threading.Event()
    seen = {}

    def slow(x):
        started.set()
        time.sleep(0.002)
        return rosenbrock(x)

    # Unbounded caps and tolerances 0: the run would go on for thousands of
    # evaluations, seconds at 2 ms each.
    s = kestrin.Solver(start(400), factr=0.0, gradtol=0.0, max_iterations=None,
                       max_evaluations=None)

    def stopper():
        started.wait(5)
        time.sleep(0.3)
        s.stop()
        seen["stopped"] = True

    t = threading.Thread(target=stopper)
    t.start()
    r = s.run(slow)
    t.join()
    assert seen["stopped"] and r.status == kestrin.Status.STOPPED, (attempt, r.status, r.nfev)


def test_only_stop_may_be_called_while_another_thread_is_in_the_core():
    s = kestrin.Solver(np.full(200000, 0.5), factr=0.0, gradtol=0.0, max_iterations=None,
                       max_evaluations=None)

    def quad(x):
        return float(x @ x), 2.0 * x

    entered = threading.Event()
    errors: List[str] = []

    def other():
        entered.wait(5)
        until = time.monotonic() + 5
        while not errors and time.monotonic() < until:
            try:
                s.save()
                s.result()
            except RuntimeError as e:
                errors.append(str(e))
        s.stop()

    t = threading.Thread(target=other)
    t.start()

    def fun(x):
        entered.set()
        return quad(x)

    r = s.run(fun)
    t.join()
    assert r.status == kestrin.Status.STOPPED
    assert errors and "in use by another thread" in errors[0]


def test_resume_keeps_the_history():
    n = 6
    ref = kestrin.minimize(rosenbrock, start(n), bounds("box", n), history=True)
    assert ref.history is not None and len(ref.history) > 5
    s = kestrin.Solver(start(n), bounds("box", n), history=True)
    for _ in range(9):
        s.tell(*rosenbrock(s.ask()))
    r = kestrin.Solver.resume(s.save()).run(rosenbrock)
    assert r.history is not None and len(r.history) == len(ref.history)
    for field in ("iteration", "f", "evaluations"):
        assert r.history[field].tobytes() == ref.history[field].tobytes(), field
    assert kestrin.Solver.resume(s.save(), history=False).run(rosenbrock).history is None
    plain = kestrin.Solver(start(n))
    plain.tell(*rosenbrock(plain.ask()))
    assert kestrin.Solver.resume(plain.save()).run(rosenbrock).history is None
    with pytest.raises(ValueError, match="history"):
        kestrin.Solver.resume(plain.save(), history=True)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"worst_count": -1}, ValueError),
        ({"worst_count": 1.5}, TypeError),
        ({"tolerance": float("nan")}, ValueError),
        ({"tolerance": -1e-6}, ValueError),
        ({"relative_step": 0.0}, ValueError),
    ],
)
def test_check_gradient_refuses_settings_that_cannot_judge(kwargs, error):
    def flipped(x):
        f, g = rosenbrock(x)
        return f, -g

    with pytest.raises(error, match=next(iter(kwargs))):
        kestrin.check_gradient(flipped, start(4), **kwargs)
