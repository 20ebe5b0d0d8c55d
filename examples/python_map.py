#!/usr/bin/env python3
# %% [markdown]
# # A DTFO map from two-line elements, in a notebook's steps
#
# Two geostationary relays at 10E and 13E given as TLEs (geo_pair.tle, beside
# this file; made up for the example, epoch 2026-06-01) and
# a station near Frankfurt: their ECEF states at one UTC time from SGP4, the
# DTFO map over Europe from the export, plotted with matplotlib; then the best
# GDOP each node reaches over six hours, epochs mapped on a Dask cluster; the
# tool's own scenario file (dtfo.toml) as an xarray Dataset, with its ellipse;
# and a moving pair's ellipse over a day (inclined_pair.toml's timeline).
#
# Run from the checkout with the package installed (README: pip into a venv
# over /usr/bin/python3) or on the path:
#     ~/.venvs/gdop/bin/python examples/python_map.py out --cluster
#     PYTHONPATH=build/release/python /usr/bin/python3 examples/python_map.py out

# %%
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files, no display
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm, Normalize  # noqa: E402
import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402

import gdop  # noqa: E402
from gdop import distributed, orbits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# %% The relays' states at one epoch (ECEF m, m/s)
relays = orbits.read_tles(os.path.join(HERE, "geo_pair.tle"))
STATION = [8.68, 50.11, 110.0]        # lon deg, lat deg, height m
AREA = [35.0, 60.0, -10.0, 30.0]      # lat min, lat max, lon min, lon max, deg
STEP = 0.25                           # deg


def dtfo_map(t_utc_s):
    """GDOP (m) of the DTFO pair over AREA at t_utc_s, with its axes."""
    s1, s2 = (orbits.states(r, [t_utc_s])[0] for r in relays)
    m = gdop.GDOP_Matrix_DTFO(s1, s2, STATION, AREA, STEP,
                              sigmaTime=1e-6, sigmaFreq=0.01, sigmaSatPos=100.0,
                              sigmaSatVel=0.001, freqUplink=14.25e9, freqDownlink=11.45e9)
    lat = AREA[0] + STEP * np.arange(m.shape[0])
    lon = AREA[2] + STEP * np.arange(m.shape[1])
    return xr.DataArray(m, dims=("lat", "lon"), coords={"lat": lat, "lon": lon},
                        attrs={"units": "m"})


def coastlines(ax):
    """Coastlines and borders (Natural Earth 1:110m, shipped with Debian's
    python3-geopandas), over the axes' extent; nothing when it is missing."""
    try:
        import geopandas
    except ImportError:
        return
    x0, x1, y0, y1 = ax.axis()
    world = geopandas.read_file(geopandas.datasets.get_path("naturalearth_lowres"))
    world.boundary.plot(ax=ax, color="0.85", linewidth=0.6)
    ax.set(xlim=(x0, x1), ylim=(y0, y1))


def map_figure(da, title):
    """The figure of GDOP da (m, over lat/lon) in km, with coastlines."""
    fig, ax = plt.subplots(figsize=(8, 5))
    km = da / 1000.0
    lo, hi = float(km.min()), float(km.max())
    # Logarithmic where the values span more than a decade.
    norm = LogNorm(lo, hi) if hi > 10.0 * lo else Normalize(lo, hi)
    pcm = ax.pcolormesh(da.lon, da.lat, km, shading="nearest", cmap="viridis", norm=norm)
    fig.colorbar(pcm, ax=ax, label="GDOP (km)")
    coastlines(ax)
    ax.plot(STATION[0], STATION[1], "r^", label="station")
    ax.set(xlabel="longitude (deg)", ylabel="latitude (deg)", title=title)
    ax.legend(loc="lower left")
    return fig


def plot(da, title, path):
    fig = map_figure(da, title)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    print("wrote", path)


# Dask's worker processes import this file again: the steps run only as the
# main program.
if __name__ == "__main__":
    out = next((a for a in sys.argv[1:] if not a.startswith("--")), "out")
    os.makedirs(out, exist_ok=True)

    # %% One epoch's map
    epoch = orbits.to_utc_seconds("2026-06-01T00:00:00Z")
    m = dtfo_map(epoch)
    print(f"GDOP over the area: {float(m.min()):.0f} m to {float(m.max()):.0f} m")
    plot(m, "DTFO GDOP, 2026-06-01 00:00 UTC", os.path.join(out, "python_map.png"))

    # %% The tool's scenario file: the map with its sources, and the ellipse on it
    scenario = gdop.load_scenario(os.path.join(HERE, "dtfo.toml"))
    ds = scenario.map(by_source=True)
    ell = scenario.ellipse()
    fig, ax = plt.subplots(figsize=(8, 5))
    (ds.gdop_m / 1000.0).plot(ax=ax, cmap="viridis", cbar_kwargs={"label": "GDOP (km)"})
    coastlines(ax)
    ring = np.array(ell.__geo_interface__["coordinates"][0])
    ax.plot(ring[:, 0], ring[:, 1], "w-", label=f"{ell.probability:.0%} ellipse")
    ax.set(title=ds.attrs["scenario_name"], xlabel="longitude (deg)", ylabel="latitude (deg)")
    ax.legend(loc="lower left")
    fig.savefig(os.path.join(out, "python_scenario.png"), dpi=100)
    plt.close(fig)
    shares = ", ".join(f"{k} {v:.0%}" for k, v in ell.shares.items())
    print(f"ellipse: {ell.semi_major_m:.0f} m x {ell.semi_minor_m:.0f} m at "
          f"{ell.orientation_deg:.1f} deg, CEP50 {ell.cep50_m:.0f} m ({shares})")

    # %% A moving pair over a day: the ellipse at the target at each epoch of
    # the scenario's window ([time]: 10 min steps), as `gdop timeline` gives it
    pair = gdop.load_scenario(os.path.join(HERE, "inclined_pair.toml"))
    tl = pair.timeline()
    fig, ax = plt.subplots(figsize=(8, 4))
    (tl.semi_major_m / 1000.0).plot(ax=ax, label="semi-major axis")
    (tl.semi_minor_m / 1000.0).plot(ax=ax, label="semi-minor axis")
    best = tl.isel(time=tl.attrs["best_index"])
    ax.plot(best.time.values, float(best.semi_major_m) / 1000.0, "ro", label="best epoch")
    ax.set(title=f"{tl.attrs['probability']:.0%} ellipse at {tl.attrs['target_name']}",
           xlabel="UTC", ylabel="km")
    ax.legend()
    fig.savefig(os.path.join(out, "python_timeline.png"), dpi=100)
    plt.close(fig)
    print(f"timeline: best epoch {tl.attrs['best_utc']}, semi-major "
          f"{float(best.semi_major_m):.0f} m")

    # %% The best each node reaches over six hours, hourly epochs
    window = epoch + 3600.0 * np.arange(7)
    client = None
    if "--cluster" in sys.argv:
        from dask.distributed import Client, LocalCluster

        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None))
    best = distributed.reduce_epochs(dtfo_map, window, client)
    plot(best.gdop_min_m, "least DTFO GDOP over 6 hours", os.path.join(out, "python_best.png"))
    if client is not None:
        client.close()
