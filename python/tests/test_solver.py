"""kestrin.Solver: ask/tell, save and resume bit for bit, threads, and the
gradient check."""

import io
import threading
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
