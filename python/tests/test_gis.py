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
