"""gdop.orbits: TLEs to ECEF states, against Skyfield's TEME -> ITRS
conversion (its own GCRS and ITRS frames), and the ephemeris files.

Agreement measured with UT1 - UTC given (Skyfield's built-in tables), polar
motion off on both sides: within 1 mm in position and 0.4 mm/s in velocity,
GEO, LEO and Molniya orbits, epochs over four days. Skyfield takes the
Earth's angular velocity as the constant 7.2921150e-5 rad/s, GMST82's rate
is 7.2921158553e-5: that 8.6e-12 rad/s is the 0.36 mm/s at GEO.
"""

import datetime as dt
import math
import os

import numpy as np
import pytest

from gdop import orbits

TLE_FILE = os.path.join(os.path.dirname(__file__), "sample.tle")
POSITION_AGREEMENT_M = 5e-3
VELOCITY_AGREEMENT_MPS = 1e-3
EPOCHS = ["2026-05-30T23:59:59.999Z", "2026-06-01T00:00:00Z", "2026-06-01T13:17:42.5Z",
          "2026-06-03T06:00:00Z"]


@pytest.fixture(scope="module")
def tles():
    return orbits.read_tles(TLE_FILE)


@pytest.fixture(scope="module")
def skyfield():
    api = pytest.importorskip("skyfield.api")
    framelib = pytest.importorskip("skyfield.framelib")
    return api, api.load.timescale(builtin=True), framelib.itrs


@pytest.mark.parametrize("index", range(4), ids=["GEO", "GEO inclined", "LEO", "Molniya"])
def test_states_agree_with_skyfield(tles, skyfield, index):
    api, ts, itrs = skyfield
    tle = tles[index]
    sat = api.EarthSatellite(tle.line1, tle.line2, tle.name, ts)
    for iso in EPOCHS:
        t_sky = ts.from_datetime(dt.datetime.fromisoformat(iso.replace("Z", "+00:00")))
        r, v = sat.at(t_sky).frame_xyz_and_velocity(itrs)
        got = orbits.states(tle, [iso], ut1_utc_s=float(t_sky.dut1))[0]
        assert np.linalg.norm(got[:3] - r.m) < POSITION_AGREEMENT_M, (tle.name, iso)
        assert np.linalg.norm(got[3:] - v.m_per_s) < VELOCITY_AGREEMENT_MPS, (tle.name, iso)


def test_ut1_utc_left_at_zero_costs_what_the_module_says(tles, skyfield):
    # 0.38 s of UT1 - UTC in mid-2026: 0.38 s * 7.29e-5 rad/s * 42,164 km = 1.18 km at GEO.
    api, ts, itrs = skyfield
    tle = tles[0]
    t_sky = ts.from_datetime(dt.datetime(2026, 6, 1, tzinfo=dt.timezone.utc))
    r, _ = api.EarthSatellite(tle.line1, tle.line2, "", ts).at(t_sky).frame_xyz_and_velocity(itrs)
    got = orbits.states(tle, ["2026-06-01T00:00:00Z"])[0]
    expected = float(t_sky.dut1) * 7.2921159e-5 * np.linalg.norm(r.m)
    assert abs(np.linalg.norm(got[:3] - r.m) - expected) < 0.01 * expected


@pytest.mark.parametrize("index", range(4), ids=["GEO", "GEO inclined", "LEO", "Molniya"])
def test_velocity_is_the_derivative_of_position(tles, index):
    """Central differences over +-0.5 s: the ECEF velocity, rotation term
    included. SGP4's own velocity departs from the derivative of its
    position by up to decimetres per second (Molniya); the rotation must
    add nothing to that departure, so it is compared rotated."""
    t0 = orbits.to_utc_seconds("2026-06-01T05:00:00Z")
    t = np.array([t0 - 0.5, t0, t0 + 0.5])
    s = orbits.states(tles[index], t)
    jd, fr = orbits._julian(t)
    _, r_km, v_kmps = tles[index].satrec().sgp4_array(jd, fr)
    teme_departure = (r_km[2] - r_km[0] - v_kmps[1]) * 1000.0
    theta, _ = orbits.gmst82(t0)
    c, sn = math.cos(theta), math.sin(theta)
    rotated = np.array([c * teme_departure[0] + sn * teme_departure[1],
                        -sn * teme_departure[0] + c * teme_departure[1], teme_departure[2]])
    ecef_departure = s[2, :3] - s[0, :3] - s[1, 3:]
    # Truncation of the differences (rotation times acceleration) stays below 1e-4 m/s.
    assert np.linalg.norm(ecef_departure - rotated) < 1e-3  # m/s


def test_geostationary_satellite_barely_moves_in_ecef(tles):
    s = orbits.states(tles[0], 1.78e9 + np.arange(0.0, 86400.0, 3600.0))
    assert np.all(np.linalg.norm(s[:, 3:], axis=1) < 20.0)  # m/s, against 3075 m/s inertial
    assert np.all(np.abs(np.linalg.norm(s[:, :3], axis=1) - 42164e3) < 50e3)


@pytest.mark.parametrize("times,expected", [
    ("2026-06-01T00:00:00Z", 1780272000.0),
    ("2026-06-01T00:00:00.25", 1780272000.25),
    (np.datetime64("2026-06-01T00:00:01"), 1780272001.0),
    (dt.datetime(2026, 6, 1, 1, tzinfo=dt.timezone.utc), 1780275600.0),
    (dt.datetime(2026, 6, 1, 1), 1780275600.0),  # naive: UTC
    (1780272000, 1780272000.0),
    ("2026-152T00:00:00Z", 1780272000.0),
    ("2026-06-01 00:00:00+00:00", 1780272000.0),
], ids=["iso Z", "iso naive", "datetime64", "datetime aware", "datetime naive", "seconds",
        "day of year", "space and offset"])
def test_times(times, expected):
    assert float(orbits.to_utc_seconds(times)) == expected


@pytest.mark.parametrize("times,error", [
    (["June 1st"], ValueError),
    (["2026-06-01T00:00:00+02:00"], ValueError),
    (["2026-13-01T00:00:00Z"], ValueError),
    ([None], TypeError),
    ([True], TypeError),
], ids=["not iso", "not UTC", "month 13", "None", "bool"])
def test_bad_times_name_the_argument(tles, times, error):
    # Strings are read by the engine's parser, as scenario files are: a
    # time a scenario file refuses is refused here too.
    with pytest.raises(error, match="^times: "):
        orbits.states(tles[0], times)


def test_bad_element_sets_name_the_satellite(tles):
    bad = orbits.Tle(tles[0].line1, tles[0].line2.replace("2 99001", "3 99001"), "BROKEN")
    with pytest.raises(ValueError, match="^BROKEN: line 2"):
        orbits.states(bad, [0.0])
    with pytest.raises(ValueError, match="^line 1: line 1 of an element set without"):
        orbits.read_tles(tles[0].line1 + "\n")


def _damaged(line_index, edit):
    """The sample file's text with line line_index (0-based, of the file)
    changed by edit."""
    with open(TLE_FILE, encoding="ascii") as f:
        lines = f.read().splitlines()
    lines[line_index] = edit(lines[line_index])
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("line_index, edit, message", [
    # A digit changed in an element, the checksum left: the mistyped set.
    (1, lambda ln: ln.replace("26152.0", "26153.0"), r"^line 2: GDOP TEST GEO A: checksum 3, "
     r"the line's columns 1-68 give 4"),
    (5, lambda ln: ln.replace(" 3.0000", " 8.0000"), r"^line 6: GDOP TEST GEO B INCLINED: "
     r"checksum 5, .* give 0"),
    # A minus sign counts 1: one turned into a plus is caught.
    (7, lambda ln: ln.replace("48000-4", "48000+4"), r"^line 8: GDOP TEST LEO: checksum 4"),
    (11, lambda ln: ln[:68], r"^line 12: GDOP TEST MOLNIYA: no checksum digit in column 69"),
], ids=["epoch", "inclination", "minus sign", "truncated"])
def test_checksums_are_verified(line_index, edit, message):
    text = _damaged(line_index, edit)
    with pytest.raises(ValueError, match=message):
        orbits.read_tles(text)
    assert len(orbits.read_tles(text, verify_checksums=False)) == 4


def test_checksum_of_the_samples():
    for tle in orbits.read_tles(TLE_FILE):
        for line in (tle.line1, tle.line2):
            assert orbits.tle_checksum(line) == int(line[68])


def test_sgp4_failure_names_satellite_and_time(tles):
    # The LEO with drag has decayed a century on.
    with pytest.raises(ValueError, match=r"^GDOP TEST LEO: SGP4 fails at 2126-"):
        orbits.states(tles[2], ["2126-06-01T00:00:00Z"])


def read_csv(path):
    with open(path) as f:
        lines = f.read().splitlines()
    rows = [ln.split(",") for ln in lines[1:]]
    return lines[0], [r[0] for r in rows], np.array([[float(x) for x in r[1:]] for r in rows])


def test_csv_round_trip(tles, tmp_path):
    times = orbits.to_utc_seconds("2026-06-01T00:00:00Z") + np.arange(5) * 60.0 + 0.125
    s = orbits.states(tles[1], times)
    path = tmp_path / "sat.csv"
    orbits.write_csv(path, times, s)
    header, stamps, values = read_csv(path)
    assert header == "time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps"
    assert stamps[0] == "2026-06-01T00:00:00.125000Z"
    assert np.array_equal(values, s)  # shortest round-trip numbers
    assert np.array_equal(orbits.to_utc_seconds(stamps), times)


def test_oem_layout(tles, tmp_path):
    times = orbits.to_utc_seconds("2026-06-01T00:00:00Z") + np.arange(10) * 600.0
    s = orbits.states(tles[0], times)
    path = tmp_path / "sat.oem"
    orbits.write_oem(path, times, s, "GDOP TEST GEO A", "2026-001A")
    text = path.read_text().splitlines()
    keys = dict(ln.split(" = ", 1) for ln in text if " = " in ln)
    assert keys["CCSDS_OEM_VERS"] == "2.0" and keys["REF_FRAME"] == "ITRF"
    assert keys["TIME_SYSTEM"] == "UTC" and keys["CENTER_NAME"] == "EARTH"
    assert keys["START_TIME"] == "2026-06-01T00:00:00.000000"
    assert keys["STOP_TIME"] == "2026-06-01T01:30:00.000000"
    data = [ln.split() for ln in text[text.index("META_STOP") + 1:] if ln and ln[0].isdigit()]
    assert len(data) == 10
    km = np.array([[float(x) for x in r[1:]] for r in data])
    assert np.allclose(km * 1000.0, s, rtol=1e-15, atol=0.0)


@pytest.mark.parametrize("states,times,message", [
    (np.zeros((3, 6)), [0.0, 1.0], r"^states: expected shape \(2, 6\)"),
    (np.zeros((2, 6)), [1.0, 1.0], "^times: must increase"),
    (np.full((2, 6), math.nan), [0.0, 1.0], "^states: not all finite"),
], ids=["shape", "not increasing", "NaN"])
def test_writers_refuse_and_leave_nothing(tmp_path, states, times, message):
    for write in (orbits.write_csv, lambda p, t, s: orbits.write_oem(p, t, s, "X")):
        path = tmp_path / "out"
        with pytest.raises(ValueError, match=message):
            write(path, times, states)
        assert not os.listdir(tmp_path)
