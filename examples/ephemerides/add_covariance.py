#!/usr/bin/env python3
"""Writes sat_10e_cov.oem: sat_10e.oem with a CCSDS OEM covariance section.

The states are those of sat_10e.oem (examples/make_ephemerides); the
covariance is what an orbit determination of a geostationary satellite
from ranging typically gives, on the satellite's RTN axes (COV_REF_FRAME =
RTN): 2 km along track, 50 m radial, 100 m cross-track, and velocity errors
of a few mm/s to 0.15 m/s, the along-track position correlated with the
radial velocity (a drift in longitude). One block every six hours, growing
with the time since the last tracking pass. Units as CCSDS 502.0-B-3 has
them: km**2, km**2/s, km**2/s**2, lower triangle row by row.
  python3 examples/ephemerides/add_covariance.py examples/ephemerides
"""
import math
import os
import sys

EPOCHS = ["2026-12-24T00:00:00", "2026-12-24T06:00:00", "2026-12-24T12:00:00",
          "2026-12-24T18:00:00"]


def covariance(growth):
    # One-sigma, km and km/s: R, T, N, then their rates.
    s = [0.05, 2.0 * growth, 0.1, 1.5e-4, 4e-6 * growth, 7e-6]
    c = [[0.0] * 6 for _ in range(6)]
    for i in range(6):
        c[i][i] = s[i] * s[i]
    c[3][1] = c[1][3] = -0.5 * s[1] * s[3]  # along track against radial rate
    return c


def block(epoch, growth):
    c = covariance(growth)
    lines = ["EPOCH = " + epoch, "COV_REF_FRAME = RTN"]
    for i in range(6):
        lines.append(" ".join("%.10e" % c[i][j] for j in range(i + 1)))
    return lines


def main(folder):
    with open(os.path.join(folder, "sat_10e.oem")) as f:
        text = f.read().rstrip("\n").split("\n")
    out = [line for line in text if not line.startswith("CREATION_DATE")]
    out.insert(1, "CREATION_DATE = 2026-12-24T06:37:25")
    out += ["", "COVARIANCE_START"]
    for k, epoch in enumerate(EPOCHS):
        out += block(epoch, 1.0 + 0.25 * k)
    out.append("COVARIANCE_STOP")
    with open(os.path.join(folder, "sat_10e_cov.oem"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
