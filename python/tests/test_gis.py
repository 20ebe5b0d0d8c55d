"""Maps as the GIS ecosystem reads them: a Dataset written by rioxarray
and by xarray's NetCDF writer, read back by GDAL's own drivers and by
xarray, with their CRS, orientation, nodata, status flags and epoch."""

import numpy as np
import pytest

import gdop
from conftest import repo_path, same_bits

xr = pytest.importorskip("xarray")
gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()

# Nodes west of 60W do not see the relays at 10E and 13E: no value there.
PART_SEEN = ([0.0, 10.0, -120.0, -60.0], 5.0)
MOVING_AT = "2026-12-24T10:00:00Z"


@pytest.fixture(scope="module")
def fixed_map():
    return gdop.load_scenario(repo_path("examples", "dtfo.toml")).map(*PART_SEEN)


@pytest.fixture(scope="module")
def moving_map():
    s = gdop.load_scenario(repo_path("examples", "inclined_pair.toml"))
    return s.map(step=2.5, at=MOVING_AT)


def test_rioxarray_writes_a_north_up_georeferenced_raster_with_nodata(fixed_map, tmp_path):
    pytest.importorskip("rioxarray")
    path = str(tmp_path / "gdop.tif")
    fixed_map.gdop_m.rio.to_raster(path)
    f = gdal.Open(path)
    x0, dx, _, y0, _, dy = f.GetGeoTransform()
    # Pixel centres are the nodes: north-west corner half a step out.
    assert (x0, dx, y0, dy) == (-122.5, 5.0, 12.5, -5.0)
    assert f.GetSpatialRef().GetAuthorityCode(None) == "4326"
    band = f.GetRasterBand(1)
    assert np.isnan(band.GetNoDataValue())
    values = band.ReadAsArray()
    assert same_bits(values, fixed_map.gdop_m.values)
    seen = fixed_map.status.values == 0
    assert np.isnan(values[~seen]).all() and (~seen).any() and seen.any()


@pytest.mark.parametrize("which", ["fixed", "moving"])
def test_netcdf_is_cf_and_gdal_reads_its_grid(fixed_map, moving_map, tmp_path, which):
    ds = fixed_map if which == "fixed" else moving_map
    path = str(tmp_path / "map.nc")
    ds.to_netcdf(path)
    raw = xr.open_dataset(path, decode_cf=False)
    assert raw.attrs["Conventions"] == "CF-1.8"
    for name in ("lat", "lon"):
        assert "_FillValue" not in raw[name].attrs, name
    assert raw.gdop_m.attrs["grid_mapping"] == "spatial_ref"
    assert raw.spatial_ref.attrs["grid_mapping_name"] == "latitude_longitude"
    # The status: a byte variable with CF flags, not floats with a fill.
    assert raw.status.dtype.itemsize == 1 and "_FillValue" not in raw.status.attrs
    assert list(raw.status.attrs["flag_values"]) == [0, 1, 2]
    assert raw.status.attrs["flag_meanings"] == "value not_visible no_fix"
    back = xr.open_dataset(path)
    assert same_bits(back.gdop_m.values, ds.gdop_m.values)
    assert (back.status.values == ds.status.values).all()
    if which == "moving":
        assert back.time.values == np.datetime64(MOVING_AT[:-1], "ns")
        assert ds.attrs["time_utc"] == MOVING_AT
    else:
        assert "time" not in back.coords  # fixed satellites: no epoch to record
    # GDAL's netCDF driver finds the CRS and the north-up grid.
    f = gdal.Open(f'NETCDF:"{path}":gdop_m')
    assert f.GetSpatialRef().GetAuthorityCode(None) == "4326" or \
        f.GetSpatialRef().IsSame(_wgs84())
    step = ds.attrs["step_deg"]
    x0, dx, _, y0, _, dy = f.GetGeoTransform()
    assert (dx, dy) == (step, -step)
    assert (x0, y0) == (ds.lon.values[0] - step / 2, ds.lat.values[0] + step / 2)


# The library's ellipsoid (a, e), which a map's sub-points are on.
LIBRARY_A_M, LIBRARY_E = 6378137.4, 0.081819191330505


def _ecef(lon_deg, lat_deg, height_m):
    """ECEF (m) of geodetic points on the library's ellipsoid: the closed
    form, independent of the engine's iterative inverse."""
    lon, lat = np.radians(lon_deg), np.radians(lat_deg)
    n = LIBRARY_A_M / np.sqrt(1.0 - LIBRARY_E**2 * np.sin(lat) ** 2)
    return np.stack([(n + height_m) * np.cos(lat) * np.cos(lon),
                     (n + height_m) * np.cos(lat) * np.sin(lon),
                     (n * (1.0 - LIBRARY_E**2) + height_m) * np.sin(lat)], axis=-1)


# Each map's satellites: names, sub-point longitudes (deg) within lon_tol (sat2
# of dtfo.toml is an ECEF position 0.0002 deg west of 13 E),
# latitudes within lat_max (the inclined pair's inclinations, 1.2 and 0.6 deg).
DESCRIBED = [
    pytest.param("fixed", ["Sat 10E", "Sat 13E"], [10.0, 13.0], 1e-3, 1e-9, id="fixed"),
    pytest.param("moving", ["Sat 10E", "Sat 13E"], [10.0, 13.0], 0.1, 1.21, id="moving"),
]


@pytest.mark.parametrize("which, names, lons, lon_tol, lat_max", DESCRIBED)
def test_map_describes_its_area_epoch_and_satellites(fixed_map, moving_map, tmp_path, which,
                                                     names, lons, lon_tol, lat_max):
    """The map's own geometry, area, epoch and satellite states on the
    Dataset, surviving xarray's NetCDF writer and reader."""
    ds = fixed_map if which == "fixed" else moving_map
    s = gdop.load_scenario(repo_path("examples", "dtfo.toml" if which == "fixed"
                                     else "inclined_pair.toml"))
    at = MOVING_AT if which == "moving" else None
    assert ds.attrs["geometry"] == s.geometry == "DTFO"
    step = ds.attrs["step_deg"]
    assert (ds.lat.values[-1], ds.lat.values[0]) == (ds.attrs["lat_min_deg"],
                                                     ds.attrs["lat_max_deg"])
    assert (ds.lon.values[0], ds.lon.values[-1]) == (ds.attrs["lon_min_deg"],
                                                     ds.attrs["lon_max_deg"])
    assert np.allclose(np.diff(ds.lon.values), step, rtol=0, atol=1e-12)
    states = s.states(at)
    assert same_bits(ds.satellite_pos_m.values, states[:, :3])
    assert same_bits(ds.satellite_vel_mps.values, states[:, 3:])
    sub = np.stack([ds.satellite_lon_deg, ds.satellite_lat_deg, ds.satellite_height_m], axis=-1)
    assert np.allclose(_ecef(*sub.T), states[:, :3], rtol=0, atol=1e-3)
    assert np.allclose(sub[:, 0], lons, rtol=0, atol=lon_tol)
    assert (np.abs(sub[:, 1]) <= lat_max).all()
    path = str(tmp_path / "described.nc")
    ds.to_netcdf(path)
    back = xr.open_dataset(path)
    assert list(back.satellite.values) == names
    assert same_bits(back.satellite_pos_m.values, states[:, :3])
    assert back.attrs["step_deg"] == step
    if at is None:
        assert "time" not in back.coords and "time_utc" not in back.attrs
    else:
        assert back.time.values == np.datetime64(at[:-1], "ns") and back.attrs["time_utc"] == at
        # The states are the epoch's: an hour on, the satellites are elsewhere.
        assert not np.array_equal(s.states("2026-12-24T11:00:00Z"), states)


def _wgs84():
    from osgeo import osr

    s = osr.SpatialReference()
    s.ImportFromEPSG(4326)
    return s


def test_window_reductions_are_cf_and_georeferenced(tmp_path):
    """reduce_serial (and so reduce_epochs) over a moving pair: each
    reduction's cell_methods, the window as time bounds, and rioxarray's
    north-up raster of the minimum."""
    from gdop import distributed

    s = gdop.load_scenario(repo_path("examples", "inclined_pair.toml"))
    times = s.epochs()[:3]
    ds = distributed.reduce_serial(distributed.Scenario_Map(s, step=2.5, threads=1), times)
    assert [ds[v].attrs["cell_methods"] for v in ("gdop_min_m", "gdop_max_m", "gdop_mean_m")] \
        == ["time: minimum", "time: maximum", "time: mean"]
    assert "time_utc" not in ds.attrs and "t_utc_s" not in ds.attrs  # no single epoch
    path = str(tmp_path / "w.nc")
    ds.to_netcdf(path)
    back = xr.open_dataset(path)
    assert back.time.attrs["bounds"] == "time_bnds"
    assert list(back.time_bnds.values) == list((np.asarray(times)[[0, -1]] * 1e9)
                                               .astype("int64").astype("datetime64[ns]"))
    if pytest.importorskip("rioxarray"):
        tif = str(tmp_path / "w.tif")
        ds.gdop_min_m.rio.to_raster(tif)
        f = gdal.Open(tif)
        assert f.GetGeoTransform()[5] < 0 and f.GetSpatialRef().GetAuthorityCode(None) == "4326"
