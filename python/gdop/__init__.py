"""gdop: location accuracy of satellite-relayed TDOA/FDOA emitter location.

The C exports, one function each, with the exports' arguments in their order:

    GDOP_Matrix_2X1D, GDOP_Matrix_DTFO, GDOP_Matrix_2DFO   -> (nLat, nLon) GDOP, m
    Error_Ellipse_2X1D, Error_Ellipse_DTFO, Error_Ellipse_2DFO -> (629, 2) lon/lat, deg

Frames and units: ECEF in metres and metres per second; geodetic longitude
and latitude in degrees (east and north positive), height above the library's
ellipsoid (a = 6378137.4 m, e = 0.081819191330505: close to WGS 84, not it) in metres; sigmas per receiving channel (s, Hz) or per ECEF
coordinate (m, m/s); carriers in Hz.

The engine's scenarios (the gdop tool's TOML files, or Python values with
the same keys; scenario_keys() lists them): load_scenario(path),
Scenario(geometry, **tables); their
.map() as an xarray.Dataset, .ellipse() and .evaluate(lon, lat), and with
moving satellites .timeline() (the ellipse at the target along time) and
.epochs() (the UTC times of the scenario's window).

Submodules: gdop.orbits (two-line elements to ECEF states and ephemeris
files), gdop.distributed (many epochs with Dask).
"""

from ._gdop import (  # noqa: F401
    Error_Ellipse_2DFO,
    Error_Ellipse_2X1D,
    Error_Ellipse_DTFO,
    GDOP_Matrix_2DFO,
    GDOP_Matrix_2X1D,
    GDOP_Matrix_DTFO,
)
from . import orbits  # noqa: F401
from .scenario import STATUS, Ellipse, Fix, Scenario, load_scenario, scenario_keys  # noqa: F401

__version__ = "1.0.0"

__all__ = [
    "GDOP_Matrix_2X1D",
    "GDOP_Matrix_DTFO",
    "GDOP_Matrix_2DFO",
    "Error_Ellipse_2X1D",
    "Error_Ellipse_DTFO",
    "Error_Ellipse_2DFO",
    "Scenario",
    "Ellipse",
    "Fix",
    "load_scenario",
    "scenario_keys",
    "STATUS",
    "orbits",
]
