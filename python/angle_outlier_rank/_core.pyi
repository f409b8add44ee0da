"""Types of the extension module (python/binding.cpp): the estimator on NumPy arrays."""

from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

__version__: str
BOUNDS: Dict[str, Tuple[int, int]]
DEFAULTS: Dict[str, Dict[str, int]]
DEFAULT_THREADS: int
METHOD_TABLE: Tuple[Tuple[str, bool, bool, bool], ...]
PROJECTION_KINDS: Tuple[str, str]
DEFAULT_PROJECTION_KIND: str

def estimate(
    X: npt.NDArray[np.float64],
    method: str,
    n_projections: Optional[int],
    n_copies: Optional[int],
    n_groups: Optional[int],
    n_threads: int,
    seed: int,
    projection_kind: Optional[str] = None,
    n_neighbors: Optional[int] = None,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
def unused_parameter(method: str, given: Sequence[str]) -> Optional[str]: ...
def choose_method(
    method: str, n_points: int, n_features: int, given: Sequence[str]
) -> Tuple[Optional[str], Optional[str]]: ...
def bound_refusal(name: str, value: int) -> Optional[str]: ...
def seed_from_clock() -> int: ...
def coincident_points(X: npt.NDArray[np.float64]) -> Tuple[int, List[int]]: ...
def last_points_address() -> int: ...
def shape_refusal(n_points: int, n_features: int) -> Optional[str]: ...
def new_points_refusal(
    method: str,
    n_reference: int,
    n_points: int,
    n_features: int,
    n_projections: Optional[int],
    n_threads: int,
    conversion_bytes: int,
) -> Optional[str]: ...
def fit_refusal(
    method: str,
    n_points: int,
    n_features: int,
    n_projections: Optional[int],
    n_copies: Optional[int],
    n_groups: Optional[int],
    n_threads: int,
    conversion_bytes: int,
) -> Optional[str]: ...
def forked() -> bool: ...
def estimate_new_points(
    R: npt.NDArray[np.float64],
    X: npt.NDArray[np.float64],
    method: str,
    n_projections: Optional[int],
    n_threads: int,
    seed: int,
    projection_kind: Optional[str] = None,
    n_neighbors: Optional[int] = None,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

class NoveltyModel:
    def __init__(
        self,
        R: npt.NDArray[np.float64],
        method: str,
        n_projections: Optional[int],
        n_threads: int,
        seed: int,
        projection_kind: Optional[str] = None,
        n_neighbors: Optional[int] = None,
    ) -> None: ...
    def score(
        self, X: npt.NDArray[np.float64], n_threads: int
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    def fitted_scores(
        self, n_threads: int
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    @property
    def nbytes(self) -> int: ...

def models_fitted() -> int: ...
def novelty_refusal(method: str) -> Optional[str]: ...
