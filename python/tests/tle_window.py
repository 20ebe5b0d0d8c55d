"""An epoch function for the distributed tests: the DTFO map of two of
sample.tle's satellites at a UTC time, from their SGP4 states."""

import os

import numpy as np
import xarray as xr

import gdop
from gdop import orbits

_TLES = orbits.read_tles(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.tle"))
AREA = [35.0, 60.0, -10.0, 30.0]
STEP = 0.5


def dtfo_map(i, j, t_utc_s):
    """GDOP (m) over AREA for relays i and j of sample.tle at t_utc_s, as a
    DataArray with lat/lon coordinates."""
    s = orbits.states(_TLES[i], [t_utc_s])[0]
    u = orbits.states(_TLES[j], [t_utc_s])[0]
    m = gdop.GDOP_Matrix_DTFO(s, u, [8.68, 50.11, 110.0], AREA, STEP, 1e-6, 0.01, 100.0,
                              0.001, 14.25e9, 11.45e9)
    lat = AREA[0] + STEP * np.arange(m.shape[0])
    lon = AREA[2] + STEP * np.arange(m.shape[1])
    return xr.DataArray(m, dims=("lat", "lon"), coords={"lat": lat, "lon": lon})
