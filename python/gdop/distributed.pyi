from typing import Any, Callable, Optional, Sequence

import xarray as xr

class Scenario_Map:
    scenario: Any
    map_options: dict
    def __init__(self, scenario: Any, **map_options: Any) -> None: ...
    def __call__(self, t_utc_s: float) -> xr.Dataset: ...

def reduce_serial(compute: Callable[[float], Any],
                  times: Optional[Sequence[Any]] = ..., threshold_km: Optional[float] = ...,
                  step_s: Optional[float] = ...) -> xr.Dataset: ...
def reduce_epochs(compute: Callable[[float], Any], times: Optional[Sequence[Any]] = ...,
                  client: Optional[Any] = ..., threshold_km: Optional[float] = ...,
                  step_s: Optional[float] = ..., blocks: Optional[int] = ...) -> xr.Dataset: ...
def map_epochs(compute: Callable[[float], Any], times: Optional[Sequence[Any]] = ...,
               client: Optional[Any] = ...) -> xr.Dataset: ...
