"""Two-line element sets to ECEF states, and the ephemeris files the tool reads.

A TLE is propagated with SGP4 (Debian's ``python3-sgp4``, WGS 72 constants as
the element sets are fitted with) to the TEME frame, then rotated to ECEF:

    r_ecef = R3(theta) r_teme
    v_ecef = R3(theta) v_teme - omega x r_ecef

theta is the Greenwich mean sidereal angle of 1982 (GMST82) at UT1 = UTC +
``ut1_utc_s``, the Earth rotation angle TEME is defined against, and omega
its rate. TEME's x axis is the mean equinox of date, so this angle, not the
IAU 2000 Earth rotation angle (measured from the CIO, 0.3 deg apart in 2025),
is the one that puts a satellite over the right longitude.

Neglected, and what that costs:
  - Polar motion (up to about 0.5 arcsec): the result is the pseudo
    Earth-fixed frame, not ITRF; at most about 15 m at the ground point
    under a geostationary satellite and about 100 m at its own distance.
  - UT1 - UTC when ``ut1_utc_s`` is left at 0: up to 0.9 s of rotation,
    about 2.8 km along track for a geostationary satellite.
  - The equation of the equinoxes that separates GMST from the true
    sidereal angle is not applied, as TEME's definition requires.

Times are UTC: POSIX seconds (floats), ``numpy.datetime64``, timezone-aware
or naive (taken as UTC) ``datetime`` objects, or ISO 8601 strings.
Positions come out in metres, velocities in metres per second.
"""

from __future__ import annotations

import datetime as _dt
import math
import os
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Union

import numpy as np

from . import _gdop

__all__ = [
    "Tle",
    "read_tles",
    "tle_checksum",
    "to_utc_seconds",
    "gmst82",
    "teme_to_ecef",
    "states",
    "write_csv",
    "write_oem",
    "CSV_HEADER",
]

CSV_HEADER = "time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps"

_UNIX_JD = 2440587.5  # Julian date of 1970-01-01T00:00:00
_DAY_S = 86400.0
_J2000_JD = 2451545.0

TimeLike = Union[float, int, str, np.datetime64, _dt.datetime]


@dataclass(frozen=True)
class Tle:
    """One two-line element set: its two lines and an optional name (line 0)."""

    line1: str
    line2: str
    name: str = ""

    def satrec(self):
        """The sgp4 Satrec of this element set. Raises ValueError naming the
        satellite when sgp4 cannot read the lines."""
        from sgp4.api import WGS72, Satrec

        for k, line in ((1, self.line1), (2, self.line2)):
            if not line.startswith(str(k)):
                raise ValueError(f"{self.label()}: line {k} does not start with '{k}': {line!r}")
        try:
            return Satrec.twoline2rv(self.line1, self.line2, WGS72)
        except Exception as e:  # sgp4 raises ValueError or IndexError
            raise ValueError(f"{self.label()}: not a two-line element set: {e}") from None

    def label(self) -> str:
        return self.name or f"TLE {self.line1[2:7].strip()}"


def tle_checksum(line: str) -> int:
    """The modulo-10 checksum of a TLE line's first 68 columns: the sum of
    its digits, each minus sign counting 1."""
    return sum(int(c) if c.isdigit() else c == "-" for c in line[:68]) % 10


def _check_line(line: str, number: int, label: str) -> None:
    """Refuses a TLE line without its checksum digit (column 69) or with a
    wrong one, naming the file's line number and the satellite."""
    if len(line) < 69 or not line[68].isdigit():
        raise ValueError(f"line {number}: {label}: no checksum digit in column 69 "
                         f"(a TLE line has 69 columns, this one {len(line)})")
    want = tle_checksum(line)
    if int(line[68]) != want:
        raise ValueError(f"line {number}: {label}: checksum {line[68]}, the line's columns "
                         f"1-68 give {want} (a mistyped or damaged element set)")


def read_tles(source: Union[str, os.PathLike, Iterable[str]],
              verify_checksums: bool = True) -> List[Tle]:
    """Element sets from a file path, a text holding them, or lines.

    Two- and three-line forms are both read (a name line before a pair).
    Each line's checksum (column 69, the sum of its digits and minus signs
    modulo 10) is verified unless verify_checksums is False. Raises
    ValueError naming the line for a line 1 without its line 2, and for a
    missing or wrong checksum.
    """
    if isinstance(source, (str, os.PathLike)) and "\n" not in str(source):
        with open(source, encoding="ascii") as f:
            lines = f.read().splitlines()
    elif isinstance(source, str):
        lines = source.splitlines()
    else:
        lines = list(source)
    numbered = [(k + 1, ln.rstrip()) for k, ln in enumerate(lines) if ln.strip()]
    out: List[Tle] = []
    name = ""
    k = 0
    while k < len(numbered):
        number, ln = numbered[k]
        if ln.startswith("1 ") and k + 1 < len(numbered) and numbered[k + 1][1].startswith("2 "):
            tle = Tle(ln, numbered[k + 1][1], name)
            if verify_checksums:
                _check_line(tle.line1, number, tle.label())
                _check_line(tle.line2, numbered[k + 1][0], tle.label())
            out.append(tle)
            name = ""
            k += 2
            continue
        if ln.startswith("1 "):
            raise ValueError(f"line {number}: line 1 of an element set without its line 2")
        name = ln[2:].strip() if ln.startswith("0 ") else ln.strip()
        k += 1
    return out


def to_utc_seconds(times: Union[TimeLike, Sequence[TimeLike], np.ndarray]) -> np.ndarray:
    """UTC times as POSIX seconds (float64 array of the input's shape).

    Strings are read by the engine's own parser, as scenario files are
    ("2026-12-24T06:00:00Z", with or without Z and fraction, "+00:00",
    day-of-year "2026-358T06:00:00"). Raises TypeError for values that are
    not times, ValueError for strings that are not ISO 8601 UTC times.
    """
    if isinstance(times, np.ndarray):
        if np.issubdtype(times.dtype, np.datetime64):
            return times.astype("datetime64[ns]").astype(np.int64) / 1e9
        if times.dtype.kind in "iuf":
            return times.astype(np.float64)
        return to_utc_seconds(list(times.ravel())).reshape(times.shape)
    if isinstance(times, (str, np.datetime64, _dt.datetime, float, int, np.number)):
        return to_utc_seconds([times]).reshape(())
    out = []
    for t in times:
        if isinstance(t, bool):
            raise TypeError(f"times: expected a UTC time, got {type(t).__name__}")
        if isinstance(t, np.ndarray) and t.ndim == 0:
            out.append(float(to_utc_seconds(t)))
        elif isinstance(t, (float, int, np.integer, np.floating)):
            out.append(float(t))
        elif isinstance(t, _dt.datetime):
            if t.tzinfo is None:
                t = t.replace(tzinfo=_dt.timezone.utc)
            out.append(t.timestamp())
        elif isinstance(t, np.datetime64):
            out.append(float(t.astype("datetime64[ns]").astype(np.int64)) / 1e9)
        elif isinstance(t, str):
            # The engine's reader, as scenario files and the tool read times.
            out.append(_gdop._parse_utc_time(t.strip(), "times"))
        else:
            raise TypeError(f"times: expected a UTC time, got {type(t).__name__}")
    return np.asarray(out, dtype=np.float64)


def _julian(t_ut_s: np.ndarray):
    """Whole and fractional Julian days of POSIX-scale seconds, split so the
    fraction keeps microseconds."""
    days = np.floor(t_ut_s / _DAY_S)
    return _UNIX_JD + days, (t_ut_s - days * _DAY_S) / _DAY_S


def gmst82(t_ut1_s):
    """GMST 1982 (rad, in [0, 2 pi)) and its rate (rad/s) at UT1 given as
    seconds since 1970-01-01 on the UT1 scale (AIAA 2006-6753, Appendix C)."""
    jd, fr = _julian(np.asarray(t_ut1_s, dtype=np.float64))
    t = (jd - _J2000_JD + fr) / 36525.0
    g = 67310.54841 + (8640184.812866 + (0.093104 - 6.2e-6 * t) * t) * t
    dg = 8640184.812866 + (2.0 * 0.093104 - 3.0 * 6.2e-6 * t) * t
    theta = np.mod(np.mod(jd, 1.0) + fr + np.mod(g / _DAY_S, 1.0), 1.0) * 2.0 * math.pi
    rate = (1.0 + dg / (_DAY_S * 36525.0)) * 2.0 * math.pi / _DAY_S
    return theta, rate


def teme_to_ecef(t_utc_s, r_teme_m, v_teme_mps, ut1_utc_s: float = 0.0):
    """TEME position (m) and velocity (m/s), arrays of shape (n, 3), to ECEF
    at the UTC times t_utc_s (n POSIX seconds); polar motion neglected.
    Returns (r_ecef_m, v_ecef_mps), each (n, 3)."""
    theta, rate = gmst82(np.asarray(t_utc_s, dtype=np.float64) + ut1_utc_s)
    c, s = np.cos(theta), np.sin(theta)
    r, v = np.atleast_2d(r_teme_m), np.atleast_2d(v_teme_mps)
    x = c * r[:, 0] + s * r[:, 1]
    y = -s * r[:, 0] + c * r[:, 1]
    r_e = np.stack([x, y, r[:, 2]], axis=1)
    vx = c * v[:, 0] + s * v[:, 1] + rate * y
    vy = -s * v[:, 0] + c * v[:, 1] - rate * x
    return r_e, np.stack([vx, vy, v[:, 2]], axis=1)


def states(tle: Union[Tle, Sequence[str]], times, ut1_utc_s: float = 0.0) -> np.ndarray:
    """ECEF states of the satellite of tle at the given UTC times.

    Given:    tle        a Tle, or its two lines (name optional first)
              times      UTC times (see the module's description), any count
              ut1_utc_s  UT1 - UTC (s), 0 when unknown (see the module's
                         description for what that costs)
    Returned: float64 array (n, 6): ECEF x, y, z (m), vx, vy, vz (m/s)
    Raises:   ValueError naming the satellite and the time when SGP4 fails
              there (decayed orbit, eccentricity out of range, ...).
    """
    if not isinstance(tle, Tle):
        lines = list(tle)
        tle = Tle(lines[-2], lines[-1], lines[0] if len(lines) == 3 else "")
    sat = tle.satrec()
    t = np.atleast_1d(to_utc_seconds(times))
    jd, fr = _julian(t)
    err, r_km, v_kmps = sat.sgp4_array(jd, fr)
    bad = np.flatnonzero(err)
    if bad.size:
        from sgp4.api import SGP4_ERRORS

        k = bad[0]
        when = np.datetime64(int(round(t[k] * 1e6)), "us")
        raise ValueError(f"{tle.label()}: SGP4 fails at {when}Z: {SGP4_ERRORS[int(err[k])]}")
    r_e, v_e = teme_to_ecef(t, r_km * 1000.0, v_kmps * 1000.0, ut1_utc_s)
    return np.concatenate([r_e, v_e], axis=1)


def _iso(t_utc_s: float, zone: str) -> str:
    us = int(round(t_utc_s * 1e6))
    return str(np.datetime64(us, "us")) + zone


def _prepare(times, state_rows):
    t = np.atleast_1d(to_utc_seconds(times))
    s = np.asarray(state_rows, dtype=np.float64)
    if s.shape != (t.size, 6):
        raise ValueError(f"states: expected shape ({t.size}, 6) for {t.size} times, got {s.shape}")
    if t.size > 1 and not np.all(np.diff(t) > 0.0):
        raise ValueError("times: must increase strictly")
    if not np.all(np.isfinite(s)):
        raise ValueError("states: not all finite")
    return t, s


def write_csv(path: Union[str, os.PathLike], times, state_rows) -> None:
    """Write ECEF states as the tool's CSV ephemeris: the header
    ``time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps``, ISO 8601 UTC times to the
    microsecond, numbers in shortest round-trip form. Raises ValueError for
    states of another shape than (len(times), 6), times that do not increase
    or values that are not finite; nothing is written then."""
    t, s = _prepare(times, state_rows)
    rows = [CSV_HEADER]
    for k in range(t.size):
        rows.append(",".join([_iso(t[k], "Z")] + [repr(float(x)) for x in s[k]]))
    _write(path, "\n".join(rows) + "\n")


def write_oem(
    path: Union[str, os.PathLike],
    times,
    state_rows,
    object_name: str,
    object_id: str = "UNKNOWN",
    originator: str = "gdop",
    comment: Optional[str] = None,
) -> None:
    """Write ECEF states as a CCSDS OEM 2.0 (KVN) in the ITRF frame, UTC time
    system, Earth centred, km and km/s as the format wants; with
    INTERPOLATION = LAGRANGE of degree min(7, n - 1). The frame is the pseudo
    Earth-fixed one of teme_to_ecef when the states came from states() (polar
    motion neglected), labelled ITRF as the tool takes it. Raises as
    write_csv."""
    t, s = _prepare(times, state_rows)
    now = _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    head = ["CCSDS_OEM_VERS = 2.0", f"CREATION_DATE = {now}", f"ORIGINATOR = {originator}", ""]
    meta = [
        "META_START",
        f"OBJECT_NAME = {object_name}",
        f"OBJECT_ID = {object_id}",
        "CENTER_NAME = EARTH",
        "REF_FRAME = ITRF",
        "TIME_SYSTEM = UTC",
        f"START_TIME = {_iso(t[0], '')}",
        f"STOP_TIME = {_iso(t[-1], '')}",
        "INTERPOLATION = LAGRANGE",
        f"INTERPOLATION_DEGREE = {max(1, min(7, t.size - 1))}",
        "META_STOP",
        "",
    ]
    body = []
    if comment:
        body += [f"COMMENT {ln}" for ln in comment.splitlines()]
    for k in range(t.size):
        body.append(" ".join([_iso(t[k], "")] + [repr(float(x) / 1000.0) for x in s[k]]))
    _write(path, "\n".join(head + meta + body) + "\n")


def _write(path, text: str) -> None:
    # Written beside the target and renamed, so a failure leaves no half file.
    path = os.fspath(path)
    tmp = f"{path}.tmp{os.getpid()}"
    try:
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
