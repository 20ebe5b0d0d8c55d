"""Type stubs of the extension module gdop._gdop (the C exports and the engine)."""

from typing import Sequence, Union

import numpy as np
import numpy.typing as npt

Number = Union[float, int, np.floating, np.integer]
Vector = Union[Sequence[Number], npt.NDArray[np.floating], npt.NDArray[np.integer]]
Map = npt.NDArray[np.float64]  # (nLat, nLon), GDOP in m
Trace = npt.NDArray[np.float64]  # (629, 2), longitude and latitude in deg

def GDOP_Matrix_2X1D(sat1: Vector, sat2: Vector, station1: Vector, station2: Vector,
                     area: Vector, step: Number, sigmaTime: Number,
                     sigmaSatPos: Number) -> Map: ...
def Error_Ellipse_2X1D(sat1: Vector, sat2: Vector, station1: Vector, station2: Vector,
                       target: Vector, sigmaTime: Number, sigmaSatPos: Number,
                       probability: Number) -> Trace: ...
def GDOP_Matrix_DTFO(sat1: Vector, sat2: Vector, station: Vector, area: Vector, step: Number,
                     sigmaTime: Number, sigmaFreq: Number, sigmaSatPos: Number,
                     sigmaSatVel: Number, freqUplink: Number, freqDownlink: Number) -> Map: ...
def Error_Ellipse_DTFO(sat1: Vector, sat2: Vector, station: Vector, target: Vector,
                       sigmaTime: Number, sigmaFreq: Number, sigmaSatPos: Number,
                       sigmaSatVel: Number, freqUplink: Number, freqDownlink: Number,
                       probability: Number) -> Trace: ...
def GDOP_Matrix_2DFO(sat1: Vector, sat2: Vector, sat3: Vector, area: Vector, step: Number,
                     sigmaFreq: Number, sigmaSatPos: Number, sigmaSatVel: Number,
                     freqUplink: Number) -> Map: ...
def Error_Ellipse_2DFO(sat1: Vector, sat2: Vector, sat3: Vector, target: Vector,
                       sigmaFreq: Number, sigmaSatPos: Number, sigmaSatVel: Number,
                       freqUplink: Number, probability: Number) -> Trace: ...
