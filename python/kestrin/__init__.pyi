from enum import Enum
from typing import Any, Callable, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
HISTORY_DTYPE: np.dtype

class StateError(ValueError): ...

class Status(Enum):
    RUNNING: int
    CONVERGED_GRADIENT: int
    CONVERGED_REDUCTION: int
    LINE_SEARCH_FAILED: int
    ITERATION_LIMIT: int
    EVALUATION_LIMIT: int
    STOPPED: int
    INVALID_INPUT: int
    TOO_LARGE: int
    NON_FINITE_VALUE: int
    TIME_LIMIT: int
    OUT_OF_MEMORY: int
    def __int__(self) -> int: ...
    @property
    def converged(self) -> bool: ...

class Event(Enum):
    EVALUATE: int
    ITERATE: int
    DONE: int
    def __int__(self) -> int: ...

class Iterate:
    iteration: int
    f: float
    x: npt.NDArray[np.float64]
    g: npt.NDArray[np.float64]
    projected_gradient_norm: float
    step_length: float
    step_norm: float
    evaluations: int
    elapsed_seconds: float

class Bounds:
    lower: Any
    upper: Any
    def __init__(self, lower: Any = ..., upper: Any = ...) -> None: ...

Side = Union[None, float, Sequence[Optional[float]], npt.NDArray[np.float64]]
BoundsLike = Union[
    None,
    Bounds,
    Tuple[Side, Side],
    Sequence[Tuple[Optional[float], Optional[float]]],
    npt.NDArray[np.float64],
]
ArrayLike = npt.ArrayLike
NonFinite = Literal["stop", "back_off", "pass"]
Fun = Callable[[npt.NDArray[np.float64]], Any]
Callback = Callable[[Iterate], Optional[bool]]

class OptimizeResult:
    x: npt.NDArray[np.float64]
    fun: float
    jac: npt.NDArray[np.float64]
    nit: int
    nfev: int
    status: Status
    message: str
    success: bool
    projected_gradient_norm: float
    initial_fun: float
    initial_projected_gradient_norm: float
    skipped_updates: int
    cauchy_segments: int
    time_total: float
    time_objective: float
    time_own: float
    notes: list[str]
    non_finite: Optional[dict[str, Any]]
    history: Optional[np.ndarray]
    report: str
    task: int
    info: int
    def summary(self) -> str: ...
    def keys(self) -> list[str]: ...
    def __getitem__(self, key: str) -> Any: ...

class GradientCheck:
    ok: bool
    max_relative_error: float
    wrong_components: int
    worst: list[Tuple[int, float, float, float]]
    verdict: str
    def summary(self) -> str: ...
    def __bool__(self) -> bool: ...

class Solver:
    def __init__(
        self,
        x0: ArrayLike,
        bounds: BoundsLike = ...,
        *,
        memory: int = ...,
        factr: float = ...,
        gradtol: float = ...,
        max_iterations: Optional[int] = ...,
        max_evaluations: Optional[int] = ...,
        print_level: int = ...,
        report: Any = ...,
        history: bool = ...,
        max_seconds: Optional[float] = ...,
        non_finite: NonFinite = ...,
        threads: int = ...,
    ) -> None: ...
    def next(self) -> Event: ...
    def ask(self) -> Optional[npt.NDArray[np.float64]]: ...
    def tell(self, f: float, g: ArrayLike) -> None: ...
    @property
    def x(self) -> npt.NDArray[np.float64]: ...
    @property
    def iterate(self) -> Iterate: ...
    def run(self, fun: Fun, jac: Union[bool, Fun] = ..., callback: Optional[Callback] = ...) -> OptimizeResult: ...
    def stop(self) -> None: ...
    @property
    def awaiting_values(self) -> bool: ...
    @property
    def done(self) -> bool: ...
    @property
    def status(self) -> Status: ...
    def result(self) -> OptimizeResult: ...
    def save(self) -> bytes: ...
    @classmethod
    def resume(cls, data: bytes, *, report: Any = ..., history: Optional[bool] = ...) -> Solver: ...
    def __len__(self) -> int: ...

def minimize(
    fun: Fun,
    x0: ArrayLike,
    bounds: BoundsLike = ...,
    *,
    jac: Union[bool, Fun] = ...,
    memory: int = ...,
    factr: float = ...,
    gradtol: float = ...,
    max_iterations: Optional[int] = ...,
    max_evaluations: Optional[int] = ...,
    callback: Optional[Callback] = ...,
    print_level: int = ...,
    report: Any = ...,
    history: bool = ...,
    max_seconds: Optional[float] = ...,
    non_finite: NonFinite = ...,
    threads: int = ...,
) -> OptimizeResult: ...

def check_gradient(
    fun: Fun,
    x: ArrayLike,
    *,
    jac: Union[bool, Fun] = ...,
    relative_step: float = ...,
    tolerance: float = ...,
    worst_count: int = ...,
) -> GradientCheck: ...
