import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import xarray as xr

from .orbits import TimeLike

STATUS: Dict[int, str]

AreaLike = Union[None, Mapping[str, float], Sequence[float]]
Progress = Optional[Callable[[int, int], None]]
Coordinate = Union[float, Sequence[float], npt.ArrayLike]

class Ellipse:
    lon_deg: float
    lat_deg: float
    probability: float
    semi_major_m: float
    semi_minor_m: float
    sigma_major_m: float
    sigma_minor_m: float
    orientation_deg: float
    gdop_m: float
    cep50_m: float
    shares: Dict[str, float]
    status: str
    covariance_ecef_m2: npt.NDArray[np.float64]
    trace_deg: npt.NDArray[np.float64]
    outline_deg: npt.NDArray[np.float64]
    name: str
    system: str
    time_utc: Optional[str]
    @property
    def __geo_interface__(self) -> Dict[str, Any]: ...
    @property
    def feature(self) -> Dict[str, Any]: ...

class Fix:
    solutions: Tuple[Dict[str, Any], ...]
    epochs: int
    dof: int
    probability: float
    chi2_limit: float
    consistent: bool
    system: str
    @property
    def rows(self) -> List[Dict[str, Any]]: ...

class Scenario:
    def __init__(self, geometry: str, name: Optional[str] = ..., **tables: Any) -> None: ...
    @classmethod
    def from_dict(cls, doc: Mapping[str, Any], path: str = ...) -> Scenario: ...
    @classmethod
    def from_toml(cls, text: str, path: str = ...) -> Scenario: ...
    @property
    def geometry(self) -> str: ...
    @property
    def path(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def source_keys(self) -> Tuple[str, ...]: ...
    def to_toml(self) -> str: ...
    def as_dict(self) -> Dict[str, Any]: ...
    @property
    def time(self) -> Dict[str, Optional[float]]: ...
    @property
    def moves(self) -> bool: ...
    def epochs(self, start: Optional[TimeLike] = ..., end: Optional[TimeLike] = ...,
               step: Optional[float] = ...) -> npt.NDArray[np.float64]: ...
    def states(self, at: Optional[TimeLike] = ...) -> npt.NDArray[np.float64]: ...
    def map(self, area: AreaLike = ..., step: Optional[float] = ..., by_source: bool = ...,
            threads: Optional[int] = ..., at: Optional[TimeLike] = ...,
            progress: Progress = ...) -> xr.Dataset: ...
    def ellipse(self, target: Union[None, Sequence[float], Mapping[str, float]] = ...,
                probability: Optional[float] = ..., at: Optional[TimeLike] = ...) -> Ellipse: ...
    def timeline(self, target: Union[None, Sequence[float], Mapping[str, float]] = ...,
                 probability: Optional[float] = ..., start: Optional[TimeLike] = ...,
                 end: Optional[TimeLike] = ..., step: Optional[float] = ...,
                 times: Union[None, TimeLike, Sequence[TimeLike], npt.ArrayLike] = ...,
                 progress: Progress = ...,
                 targets: Optional[Sequence[Union[None, Sequence[float], Mapping[str, Any]]]] = ...,
                 threshold_km: Optional[float] = ...) -> xr.Dataset: ...
    def evaluate(self, lon: Coordinate, lat: Coordinate, at: Optional[TimeLike] = ...,
                 threads: Optional[int] = ..., with_mask: bool = ...,
                 progress: Progress = ...) -> Any: ...

    def measurements_at(self, lon: float, lat: float,
                        at: Optional[TimeLike] = ...) -> Dict[str, Any]: ...
    def locate(self, measurements: Any, area: AreaLike = ..., step: Optional[float] = ...,
               probability: float = ..., progress: Progress = ...) -> Fix: ...
    def simulate(self, trials: int = ..., seed: int = ...,
                 target: Optional[Sequence[float]] = ..., at: Optional[TimeLike] = ...,
                 threads: Optional[int] = ..., progress: Progress = ...) -> Dict[str, Any]: ...

def load_scenario(path: Union[str, os.PathLike[str]]) -> Scenario: ...
def scenario_keys() -> Dict[str, Dict[str, Any]]: ...
