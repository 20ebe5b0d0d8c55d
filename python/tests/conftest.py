"""Shared fixtures of the gdop package's tests.

The tests run against the build tree: ctest puts <build>/python on
PYTHONPATH and names the shared library (GDOP_LIBRARY) and the gdop tool
(GDOP_CLI) the package is compared with.
"""

import ctypes
import math
import os

import numpy as np
import pytest

GEO_RADIUS_M = 42164172.0
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def repo_path(*parts):
    return os.path.join(REPO, *parts)


def geostationary(lon_deg, lat_deg=0.0, vel_mps=(0.0, 0.0, 0.0)):
    """ECEF state (m, m/s) of a satellite at GEO radius over lon/lat."""
    lr, pr = math.radians(lon_deg), math.radians(lat_deg)
    return [GEO_RADIUS_M * math.cos(pr) * math.cos(lr),
            GEO_RADIUS_M * math.cos(pr) * math.sin(lr),
            GEO_RADIUS_M * math.sin(pr)] + list(vel_mps)


class Exports:
    """The C exports of libgdop.so through ctypes: a separate binary and a
    separate calling path from the extension module's."""

    _signatures = {
        "GDOP_Matrix_2X1D": "pppppddd",
        "GDOP_Matrix_DTFO": "ppppddddddd",
        "GDOP_Matrix_2DFO": "ppppddddd",
        "Error_Ellipse_2X1D": "pppppddd",
        "Error_Ellipse_DTFO": "ppppddddddd",
        "Error_Ellipse_2DFO": "ppppddddd",
    }

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        dbl_p = ctypes.POINTER(ctypes.c_double)
        for name, sig in self._signatures.items():
            f = getattr(self.lib, name)
            f.restype = dbl_p
            f.argtypes = [dbl_p if c == "p" else ctypes.c_double for c in sig] + [
                ctypes.POINTER(ctypes.c_int)]
        self.lib.freeBuff.argtypes = [dbl_p]
        self.lib.freeBuff.restype = None

    def call(self, name, *args):
        """Run export name; returns the result as a numpy array of the
        module's shape, copied out before freeBuff."""
        conv = []
        for a in args:
            if isinstance(a, (list, tuple, np.ndarray)):
                conv.append((ctypes.c_double * len(a))(*[float(x) for x in a]))
            else:
                conv.append(float(a))
        out = (ctypes.c_int * 2)()
        p = getattr(self.lib, name)(*conv, out)
        try:
            if name.startswith("GDOP_Matrix"):
                n = out[0] * out[1]
                vals = np.ctypeslib.as_array(p, shape=(n,)).copy() if n else np.empty(0)
                return vals.reshape(out[0], out[1])
            return np.ctypeslib.as_array(p, shape=(out[0],)).copy().reshape(-1, 2)
        finally:
            self.lib.freeBuff(p)


@pytest.fixture(scope="session")
def exports():
    path = os.environ.get("GDOP_LIBRARY")
    if not path:
        pytest.skip("GDOP_LIBRARY (the shared library to compare with) not set")
    return Exports(path)


def same_bits(a, b):
    """Equal shapes and every element bit for bit (NaN payloads included)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def longest_pause(compute):
    """Runs compute() on a second thread while this thread keeps running
    Python, and returns (the second thread's life, the longest time this
    thread could not run), in seconds. A call that holds the GIL shows as a
    pause as long as the call; one that releases it leaves only scheduling
    pauses, however busy the machine is."""
    import threading
    import time

    worker = threading.Thread(target=compute)
    start = last = time.perf_counter()
    worker.start()
    longest = 0.0
    while worker.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    worker.join()
    return time.perf_counter() - start, longest
