"""Independent reference model of the gdop library, in plain Python.

Python floats are IEEE doubles rounded to nearest, and math.sin, cos, log
and atan2 call the same C library as the compiled code, so evaluating every
formula in the library's own order of operations gives the library's map
values bit for bit. Nothing here is shared with the C++ sources: the model
is written from the documented formulas alone, to catch faults in them.

Matrices are flat lists of nine floats, row-major: element (r, c), counted
from 0, at 3*r + c. Vectors are 3-tuples.

Python raises where IEEE arithmetic returns infinities or NaN (division by
zero, sqrt or log of a negative number, sin of infinity); the helpers fdiv,
fsqrt, flog, fsin and fcos give the IEEE results instead, so degenerate
geometries (zero distances, singular H) come out as the library's do.
"""

import math

# Ellipsoid and physical constants, exactly as the library holds them.
SEMI_MAJOR = 6378137.4
ECC = 0.081819191330505
ECC2 = ECC * ECC                       # 0.006694380069977785
ONE_MINUS_ECC2 = 1.0 - ECC * ECC       # 0.9933056199300222
TWO_OVER_A = 2.0 / SEMI_MAJOR          # 3.1357116891210273e-07
A_ONE_MINUS_ECC2 = SEMI_MAJOR * ONE_MINUS_ECC2   # 6335439.72410586
PI = 3.1415926535898
DEG2RAD = PI / 180.0                   # 0.017453292519943334
RAD2DEG = 180.0 / PI                   # 57.295779513082195
C_LIGHT = 299792458.0
EQUATORIAL_RADIUS = 6378140.0
POLAR_RADIUS = 6356752.3142

NAN = float("nan")
INF = float("inf")

ELLIPSE_COUNT = 1258
GRID_LIMIT = 0x20000000


class GridRefused(Exception):
    """The grid cannot be represented; the library throws std::bad_alloc."""


# --- IEEE behaviour where Python raises --------------------------------------

def fdiv(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return NAN
        neg = (math.copysign(1.0, a) < 0.0) != (math.copysign(1.0, b) < 0.0)
        return -INF if neg else INF


def fsqrt(x):
    try:
        return math.sqrt(x)
    except ValueError:
        return NAN


def flog(x):
    if x == 0.0:
        return -INF
    try:
        return math.log(x)
    except ValueError:
        return NAN


def fsin(x):
    try:
        return math.sin(x)
    except ValueError:
        return NAN


def fcos(x):
    try:
        return math.cos(x)
    except ValueError:
        return NAN


# --- geodesy -----------------------------------------------------------------

def geo_to_ecef(lon, lat, h):
    """ECEF (m) of longitude, latitude (deg) and height (m)."""
    lr = lon * DEG2RAD
    pr = lat * DEG2RAD
    s = fsin(pr)
    n = fdiv(SEMI_MAJOR, fsqrt(1.0 - s * (ECC2 * s)))
    cp = fcos(pr)
    x = fcos(lr) * (n + h) * cp
    y = fsin(lr) * (n + h) * cp
    z = (n * ONE_MINUS_ECC2 + h) * s
    return (x, y, z)


def surface_row(t):
    """Gradient of the ellipsoid equation (scaled by a) at T."""
    return (t[0] * TWO_OVER_A, t[1] * TWO_OVER_A,
            fdiv(2.0 * t[2], A_ONE_MINUS_ECC2))


# --- vectors -----------------------------------------------------------------

def sight(a, b):
    """(d(a, b), u(a -> b)): the reciprocal formed first, then multiplied in."""
    dx = b[0] - a[0]
    dy = b[1] - a[1]
    dz = b[2] - a[2]
    d = fsqrt((dz * dz + dy * dy) + dx * dx)
    r = fdiv(1.0, d)
    return d, (dx * r, dy * r, dz * r)


def dot(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def perp(v, u):
    """v - (v.u) u, the part of v across the line of sight u."""
    p = dot(v, u)
    return (v[0] - p * u[0], v[1] - p * u[1], v[2] - p * u[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def scale(f, v):
    return (f * v[0], f * v[1], f * v[2])


def scaled_diff(f, a, g, b):
    """f*a - g*b, each product formed first."""
    return (f * a[0] - g * b[0], f * a[1] - g * b[1], f * a[2] - g * b[2])


# --- 3x3 kit -----------------------------------------------------------------

def matrix_mul(a, b):
    """A . B."""
    c = [0.0] * 9
    for r in range(3):
        a1, a2, a3 = a[3 * r], a[3 * r + 1], a[3 * r + 2]
        for k in range(3):
            c[3 * r + k] = (a1 * b[k] + a2 * b[3 + k]) + a3 * b[6 + k]
    return c


def matrix_mul_t(a, b):
    """A . B^T."""
    c = [0.0] * 9
    for r in range(3):
        a1, a2, a3 = a[3 * r], a[3 * r + 1], a[3 * r + 2]
        for k in range(3):
            c[3 * r + k] = (a1 * b[3 * k] + a2 * b[3 * k + 1]) + a3 * b[3 * k + 2]
    return c


def matrix_inverse(m):
    """Gauss-Jordan inversion with full pivoting, in place on the list m.

    Returns True when it completed; False when it stopped at the singular
    test of some step, m then holding what the earlier steps made of it.
    """
    prow = [0, 0, 0]
    pcol = [0, 0, 0]
    for k in range(3):
        big = 0.0
        for r in range(k, 3):
            for c in range(k, 3):
                a = abs(m[3 * r + c])
                if a > big:
                    big = a
                    prow[k] = r
                    pcol[k] = c
        if big + 1.0 == 1.0:
            return False
        pr = prow[k]
        if pr != k:
            for c in range(3):
                m[3 * k + c], m[3 * pr + c] = m[3 * pr + c], m[3 * k + c]
        pc = pcol[k]
        if pc != k:
            for r in range(3):
                m[3 * r + k], m[3 * r + pc] = m[3 * r + pc], m[3 * r + k]
        kk = 3 * k + k
        m[kk] = 1.0 / m[kk]
        for c in range(3):
            if c != k:
                m[3 * k + c] = m[3 * k + c] * m[kk]
        for r in range(3):
            if r == k:
                continue
            for c in range(3):
                if c != k:
                    m[3 * r + c] = m[3 * r + c] - m[3 * k + c] * m[3 * r + k]
        for r in range(3):
            if r != k:
                m[3 * r + k] = -(m[kk] * m[3 * r + k])
    for k in (2, 1, 0):
        pc = pcol[k]
        if pc != k:
            for c in range(3):
                m[3 * k + c], m[3 * pc + c] = m[3 * pc + c], m[3 * k + c]
        pr = prow[k]
        if pr != k:
            for r in range(3):
                m[3 * r + k], m[3 * r + pr] = m[3 * r + pr], m[3 * r + k]
    return True


def propagate_covariance(h, r, terms):
    """P = H^-1 (sum B S B^T + R) H^-T; nine NaNs when H is singular.

    h is consumed (inverted in place); terms is a list of (B, S) pairs,
    accumulated in list order with R added last.
    """
    acc = [0.0] * 9
    for b, s in terms:
        w = matrix_mul_t(s, b)
        v = matrix_mul(b, w)
        for e in range(9):
            acc[e] = v[e] + acc[e]
    q = [acc[e] + r[e] for e in range(9)]
    if not matrix_inverse(h):
        return [NAN] * 9
    x = matrix_mul_t(q, h)
    return matrix_mul(h, x)


def diagonal(v):
    """v on the diagonal, +0.0 elsewhere."""
    return [v, 0.0, 0.0, 0.0, v, 0.0, 0.0, 0.0, v]


def rows(r1, r2, r3):
    return [r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2]]


ZERO3 = (0.0, 0.0, 0.0)


# --- grid ----------------------------------------------------------------------

def _count(lo, hi, step):
    q = fdiv(hi - lo, step) + 1.0
    if q != q or not (-2147483649.0 < q < 2147483648.0):
        raise GridRefused("count %r not representable" % q)
    return int(q)            # truncation toward zero


def grid_counts(area, step):
    """(nLat, nLon) of an area (deg, latitude pair first); GridRefused when
    the library refuses the grid with std::bad_alloc."""
    n_lat = _count(area[0], area[1], step)
    n_lon = _count(area[2], area[3], step)
    total = n_lat * n_lon
    if total < 0 or total >= GRID_LIMIT:
        raise GridRefused("element count %d" % total)
    if n_lat < 0 or n_lon < 0:
        # The result array (0 elements) is obtained, dims written, then the
        # negative axis allocation fails.
        raise GridRefused("negative axis count")
    return n_lat, n_lon


def axis(lo, step, n):
    """n values by repeated addition of step, starting at lo."""
    out = [0.0] * n
    if n > 0:
        out[0] = lo
        for k in range(1, n):
            out[k] = out[k - 1] + step
    return out


def scan(area, step, node_value):
    """(dims, values): node_value(T) at every node, rows of latitude outer."""
    n_lat, n_lon = grid_counts(area, step)
    lats = axis(area[0], step, n_lat)
    lons = axis(area[2], step, n_lon)
    out = []
    for i in range(n_lat):
        for j in range(n_lon):
            out.append(node_value(geo_to_ecef(lons[j], lats[i], 0.0)))
    return (n_lat, n_lon), out


# --- ellipse -------------------------------------------------------------------

def ellipse_points(p, lon0, lat0, probability):
    """The 1258 doubles of the error-ellipse trace (deg)."""
    lam = (lon0 * PI) / 180.0
    phi = (lat0 * PI) / 180.0
    sl, cl = fsin(lam), fcos(lam)
    sp, cp = fsin(phi), fcos(phi)
    rot = [-sl, cl, 0.0,
           -sp * cl, -sp * sl, cp,
           cp * cl, cp * sl, sp]
    pl = matrix_mul(rot, matrix_mul_t(p, rot))
    s_ee = pl[0]
    s_nn = pl[4]
    s_en = pl[1]
    d = s_ee - s_nn
    theta = 0.5 * math.atan2(s_en + s_en, d)
    k2 = flog(1.0 - probability) * (-2.0)
    total = s_nn + s_ee
    big_d = fsqrt(d * d + (s_en * s_en) * 4.0)
    a1 = fsqrt((big_d + total) * k2 * 0.5)
    minor = total - big_d
    if minor < 0.0:
        minor = 0.0
    a2 = fsqrt(minor * k2 * 0.5)
    ct = fcos(theta)
    st = fsin(theta)
    east_radius = EQUATORIAL_RADIUS * cp
    out = [0.0] * ELLIPSE_COUNT
    for i in range(0, ELLIPSE_COUNT, 2):
        t = i * 0.01
        x = fsin(t) * a1
        y = fcos(t) * a2
        east = x * ct - y * st
        north = x * st + y * ct
        out[i] = fdiv(east * RAD2DEG, east_radius) + lon0
        out[i + 1] = fdiv(north * RAD2DEG, POLAR_RADIUS) + lat0
    return out


def trace_value(p):
    return fsqrt((p[0] + p[4]) + p[8])


def trace_value_21(p):
    """The DTFO and 2DFO maps add P22 first."""
    return fsqrt((p[4] + p[0]) + p[8])


# --- 2X1D ------------------------------------------------------------------------

class Model2X1D:
    def __init__(self, sat1, sat2, station1, station2, sigma_time, sigma_sat_pos):
        self.s1 = tuple(sat1[:3])
        self.s2 = tuple(sat2[:3])
        self.g1 = geo_to_ecef(*station1[:3])
        self.g2 = geo_to_ecef(*station2[:3])
        self.ug2s1 = sight(self.g2, self.s1)[1]
        self.ug2s2 = sight(self.g2, self.s2)[1]
        x = sigma_time * C_LIGHT
        var = 2.0 * (x * x)
        self.r = [var, 0.0, 0.0, 0.0, var, 0.0, 0.0, 0.0, 0.0]
        self.s = diagonal(sigma_sat_pos * sigma_sat_pos)

    def covariance(self, t):
        u1 = sight(t, self.s1)[1]
        u2 = sight(t, self.s2)[1]
        u3 = sight(t, self.g1)[1]
        h = rows(sub(u1, u2), sub(u1, u3), surface_row(t))
        b1row = sub(u1, self.ug2s1)
        b1 = rows(b1row, b1row, ZERO3)
        b2 = rows(sub(self.ug2s2, u2), ZERO3, ZERO3)
        return propagate_covariance(h, self.r, [(b1, self.s), (b2, self.s)])


def map_2x1d(sat1, sat2, station1, station2, area, step, sigma_time, sigma_sat_pos):
    m = Model2X1D(sat1, sat2, station1, station2, sigma_time, sigma_sat_pos)
    return scan(area, step, lambda t: trace_value(m.covariance(t)))


def ellipse_2x1d(sat1, sat2, station1, station2, target, sigma_time, sigma_sat_pos,
                 probability):
    m = Model2X1D(sat1, sat2, station1, station2, sigma_time, sigma_sat_pos)
    p = m.covariance(geo_to_ecef(target[0], target[1], 0.0))
    return ellipse_points(p, target[0], target[1], probability)


# --- DTFO --------------------------------------------------------------------------

class ModelDTFO:
    def __init__(self, sat1, sat2, station, sigma_time, sigma_freq, sigma_sat_pos,
                 sigma_sat_vel, freq_uplink, freq_downlink):
        self.s1, self.v1 = tuple(sat1[:3]), tuple(sat1[3:6])
        self.s2, self.v2 = tuple(sat2[:3]), tuple(sat2[3:6])
        self.g1 = geo_to_ecef(*station[:3])
        self.dg1, self.ug1 = sight(self.g1, self.s1)
        self.dg2, self.ug2 = sight(self.g1, self.s2)
        self.b1 = perp(self.v1, self.ug1)
        self.b2 = perp(self.v2, self.ug2)
        self.fu = freq_uplink
        self.fd = freq_downlink
        # Downlink factors of the station legs.
        self.fdg1 = fdiv(freq_downlink, C_LIGHT * self.dg1)
        self.fdg2 = fdiv(freq_downlink, C_LIGHT * self.dg2)
        self.fu_c = freq_uplink / C_LIGHT
        self.fd_c = freq_downlink / C_LIGHT
        x = C_LIGHT * sigma_time
        self.r = [2.0 * (x * x), 0.0, 0.0,
                  0.0, 2.0 * (sigma_freq * sigma_freq), 0.0,
                  0.0, 0.0, 0.0]
        self.spos = diagonal(sigma_sat_pos * sigma_sat_pos)
        self.svel = diagonal(sigma_sat_vel * sigma_sat_vel)

    def covariance(self, t):
        dt1, ut1 = sight(t, self.s1)
        dt2, ut2 = sight(t, self.s2)
        a1 = perp(self.v1, ut1)
        a2 = perp(self.v2, ut2)
        f1 = fdiv(self.fu, C_LIGHT * dt1)
        f2 = fdiv(self.fu, C_LIGHT * dt2)
        # Row 1 is the gradient of the path difference with respect to T.
        h = rows(sub(ut2, ut1), scaled_diff(f2, a2, f1, a1), surface_row(t))
        bp1 = rows(sub(ut1, self.ug1), scaled_diff(f1, a1, self.fdg1, self.b1), ZERO3)
        bp2 = rows(sub(self.ug2, ut2), scaled_diff(self.fdg2, self.b2, f2, a2), ZERO3)
        bv1 = rows(ZERO3, scaled_diff(self.fu_c, ut1, self.fd_c, self.ug1), ZERO3)
        bv2 = rows(ZERO3, scaled_diff(self.fd_c, self.ug2, self.fu_c, ut2), ZERO3)
        return propagate_covariance(h, self.r, [(bp1, self.spos), (bp2, self.spos),
                                                (bv1, self.svel), (bv2, self.svel)])


def map_dtfo(sat1, sat2, station, area, step, sigma_time, sigma_freq, sigma_sat_pos,
             sigma_sat_vel, freq_uplink, freq_downlink):
    m = ModelDTFO(sat1, sat2, station, sigma_time, sigma_freq, sigma_sat_pos,
                  sigma_sat_vel, freq_uplink, freq_downlink)
    return scan(area, step, lambda t: trace_value_21(m.covariance(t)))


def ellipse_dtfo(sat1, sat2, station, target, sigma_time, sigma_freq, sigma_sat_pos,
                 sigma_sat_vel, freq_uplink, freq_downlink, probability):
    m = ModelDTFO(sat1, sat2, station, sigma_time, sigma_freq, sigma_sat_pos,
                  sigma_sat_vel, freq_uplink, freq_downlink)
    p = m.covariance(geo_to_ecef(target[0], target[1], 0.0))
    return ellipse_points(p, target[0], target[1], probability)


# --- 2DFO --------------------------------------------------------------------------

class Model2DFO:
    def __init__(self, sat1, sat2, sat3, sigma_freq, sigma_sat_pos, sigma_sat_vel,
                 freq_uplink):
        self.sats = [(tuple(s[:3]), tuple(s[3:6])) for s in (sat1, sat2, sat3)]
        self.fu = freq_uplink
        self.neg_fu = -1.0 * freq_uplink
        self.fu_c = freq_uplink / C_LIGHT
        self.neg_fu_c = (-1.0 * freq_uplink) / C_LIGHT
        var = sigma_freq * sigma_freq + sigma_freq * sigma_freq
        self.r = [var, 0.0, 0.0, 0.0, var, 0.0, 0.0, 0.0, 0.0]
        self.spos = diagonal(sigma_sat_pos * sigma_sat_pos)
        self.svel = diagonal(sigma_sat_vel * sigma_sat_vel)

    def covariance(self, t):
        legs = []
        for s, v in self.sats:
            d, u = sight(t, s)
            w = perp(v, u)
            dc = d * C_LIGHT
            legs.append((u, w, fdiv(self.fu, dc), fdiv(self.neg_fu, dc)))
        (u1, w1, g1, _), (u2, w2, g2, ng2), (u3, w3, g3, ng3) = legs
        h = rows(scaled_diff(g2, w2, g1, w1), scaled_diff(g3, w3, g1, w1), surface_row(t))
        p1 = scale(g1, w1)
        v1 = scale(self.fu_c, u1)
        terms = [
            (rows(p1, p1, ZERO3), self.spos),
            (rows(scale(ng2, w2), ZERO3, ZERO3), self.spos),
            (rows(ZERO3, scale(ng3, w3), ZERO3), self.spos),
            (rows(v1, v1, ZERO3), self.svel),
            (rows(scale(self.neg_fu_c, u2), ZERO3, ZERO3), self.svel),
            (rows(ZERO3, scale(self.neg_fu_c, u3), ZERO3), self.svel),
        ]
        return propagate_covariance(h, self.r, terms)


def map_2dfo(sat1, sat2, sat3, area, step, sigma_freq, sigma_sat_pos, sigma_sat_vel,
             freq_uplink):
    m = Model2DFO(sat1, sat2, sat3, sigma_freq, sigma_sat_pos, sigma_sat_vel, freq_uplink)
    return scan(area, step, lambda t: trace_value_21(m.covariance(t)))


def ellipse_2dfo(sat1, sat2, sat3, target, sigma_freq, sigma_sat_pos, sigma_sat_vel,
                 freq_uplink, probability):
    m = Model2DFO(sat1, sat2, sat3, sigma_freq, sigma_sat_pos, sigma_sat_vel, freq_uplink)
    p = m.covariance(geo_to_ecef(target[0], target[1], 0.0))
    return ellipse_points(p, target[0], target[1], probability)
