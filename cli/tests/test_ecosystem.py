"""The tool's files as their ecosystems read them: GDAL's own drivers for
rasters, GeoPandas for every vector file, xarray for NetCDF, QGIS's style
format for the .qml beside a GeoTIFF.

Run by ctest with GDOP_CLI (the tool) and GDOP_EXAMPLES (examples/) set.
"""

import json
import os
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

GDOP = os.environ.get("GDOP_CLI")
EXAMPLES = os.environ.get("GDOP_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..",
                                                        "examples"))
gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()
if not GDOP:
    pytest.skip("GDOP_CLI (the tool) not set", allow_module_level=True)

AT = "2026-12-24T10:00:00Z"
LEVELS = [9.5, 10.0, 12.0, 15.0]
VECTORS = [".geojson", ".gpkg", ".shp", ".fgb", ".kml"]
# The schema's names, and Shapefile's ten-character forms of the longer ones.
COMMON = ["name", "kind", "system", "time_utc"]
ELLIPSE = COMMON + ["probability", "semi_major_m", "semi_minor_m", "sigma_major_m",
                    "sigma_minor_m", "orientation_deg", "gdop_m", "cep50_m", "share_noise",
                    "share_sat_pos", "share_sat_vel", "target_lon_deg", "target_lat_deg"]
SHORT = {"probability": "prob", "semi_major_m": "semi_maj_m", "semi_minor_m": "semi_min_m",
         "sigma_major_m": "sig_maj_m", "sigma_minor_m": "sig_min_m",
         "orientation_deg": "orient_deg", "share_noise": "sh_noise",
         "share_sat_pos": "sh_sat_pos", "share_sat_vel": "sh_sat_vel",
         "target_lon_deg": "tgt_lon", "target_lat_deg": "tgt_lat"}


def example(name):
    return os.path.join(EXAMPLES, name + ".toml")


def gdop(*args):
    subprocess.run([GDOP, *map(str, args)], check=True, capture_output=True)


def read_vector(path):
    """GeoPandas' reading of path (its KML through OGR's KML driver)."""
    gpd = pytest.importorskip("geopandas")
    if path.endswith(".kml"):
        import fiona

        fiona.drvsupport.supported_drivers["KML"] = "r"
        return gpd.read_file(path, driver="KML")
    return gpd.read_file(path)


def expected_columns(names, ext):
    if ext == ".shp":
        names = [SHORT.get(n, n) for n in names]
    if ext == ".kml":
        # OGR's KML reader gives the placemark's name and description only;
        # the other fields are ExtendedData, read by the XML tests.
        names = ["Name", "Description"]
    return names


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """A map over half the globe, most of it out of the relays' sight (whole
    GeoPackage tiles without a value), as GeoTIFF and GeoPackage."""
    d = tmp_path_factory.mktemp("world")
    tif, gpkg = str(d / "w.tif"), str(d / "w.gpkg")
    gdop("map", example("dtfo"), "--area", -80, 80, -180, 179.5, "--step", 0.5, "-q",
         "-o", tif, "-o", gpkg)
    return tif, gpkg


def test_geopackage_reads_as_the_geotiff(world):
    tif, gpkg = world
    t, g = gdal.Open(tif), gdal.Open(f"GPKG:{gpkg}:gdop_m")
    tv, gv = t.GetRasterBand(1).ReadAsArray(), g.GetRasterBand(1).ReadAsArray()
    assert np.isnan(tv).sum() > 100000  # the far side: no value
    assert np.array_equal(np.isnan(gv), np.isnan(tv)) and np.array_equal(gv[~np.isnan(gv)],
                                                                          tv[~np.isnan(tv)])
    band = g.GetRasterBand(1)
    assert band.GetNoDataValue() is not None
    assert band.GetDescription() == "gdop_m" and band.GetUnitType() == "m"
    assert g.GetMetadataItem("AREA_OR_POINT") == "Point"
    assert g.GetGeoTransform() == pytest.approx(t.GetGeoTransform(), abs=1e-9)


def test_geotiff_status_is_visible_and_styled(world, tmp_path):
    tif, _ = world
    f = gdal.Open(tif)
    status = f.GetRasterBand(2)
    assert status.GetDescription() == "status"
    # No mask hides a status: every node of the band is valid, 1 and 2 too.
    assert status.GetMaskFlags() & gdal.GMF_PER_DATASET == 0
    assert (status.GetMaskBand().ReadAsArray() == 255).all()
    assert set(np.unique(status.ReadAsArray())) >= {0.0, 1.0}
    # The QGIS style beside each GeoTIFF: the picture's levels in m.
    out = str(tmp_path / "l.tif")
    gdop("map", example("dtfo"), "--step", 0.5, "--levels", ",".join(map(str, LEVELS)), "-q",
         "-o", out)
    qml = ET.parse(out[:-4] + ".qml").getroot()
    assert qml.tag == "qgis"
    renderer = qml.find("pipe/rasterrenderer")
    assert renderer.get("type") == "singlebandpseudocolor" and renderer.get("band") == "1"
    shader = renderer.find("rastershader/colorrampshader")
    assert shader.get("colorRampType") == "DISCRETE"
    items = shader.findall("item")
    assert [i.get("value") for i in items] == ["10000", "12000", "15000", "inf"]
    colours = [i.get("color") for i in items]
    assert colours[0] == "#440154" and colours[2] == colours[3] == "#fde725"
    assert len(set(colours[:3])) == 3


@pytest.mark.parametrize("ext", VECTORS)
def test_geopandas_reads_ellipses_with_the_schema(tmp_path, ext):
    out = str(tmp_path / ("e" + ext))
    gdop("ellipse", example("inclined_pair"), "--at", AT, "-q", "-o", out)
    df = read_vector(out)
    names = expected_columns(ELLIPSE, ext)
    assert [c for c in df.columns if c != "geometry"][:len(names)] == names
    e = df.iloc[0]
    assert e.geometry.geom_type == "Polygon" and e.geometry.is_valid
    if ext != ".kml":
        # GeoJSON's reader makes the ISO 8601 text a timestamp.
        assert e["kind"] == "ellipse" and e["system"] == "DTFO"
        assert str(e["time_utc"]).replace(" ", "T").replace("+00:00", "Z") == AT


def test_python_features_have_the_tools_names(tmp_path):
    # Not in sanitizer builds, which build no Python package.
    package = pytest.importorskip("gdop")
    gpd = pytest.importorskip("geopandas")
    out = str(tmp_path / "e.geojson")
    gdop("ellipse", example("inclined_pair"), "--at", AT, "-q", "-o", out)
    with open(out) as f:
        tool = json.load(f)["features"][0]["properties"]
    e = package.load_scenario(example("inclined_pair")).ellipse(at=AT)
    assert list(e.feature["properties"]) == list(tool)
    assert e.feature["properties"]["time_utc"] == tool["time_utc"] == AT
    df = gpd.GeoDataFrame.from_features([e.feature])
    assert df.geometry.iloc[0].geom_type == "Polygon" and "name" in df.columns


@pytest.mark.parametrize("filled", [False, True], ids=["lines", "filled"])
@pytest.mark.parametrize("ext", VECTORS)
def test_contours_are_clipped_named_and_read(tmp_path, ext, filled):
    out = str(tmp_path / ("c" + ext))
    gdop("map", example("dtfo"), "--step", 0.25, "--levels", ",".join(map(str, LEVELS)), "-q",
         "-o", out, *(["--filled"] if filled else []))
    df = read_vector(out)
    fields = ["id"] + (["min_km", "max_km"] if filled else ["level_km"])
    names = expected_columns(COMMON + fields, ext)
    assert [c for c in df.columns if c != "geometry"][:len(names)] == names
    name = names[0]
    assert df[name].str.startswith("GDOP ").all()
    assert ext == ".kml" or (df["kind"] == "contour").all()
    # Within the nodes' extent (the example's area), not half a cell beyond.
    x0, y0, x1, y1 = df.total_bounds
    assert -10.0 <= x0 and x1 <= 30.0 and 35.0 <= y0 and y1 <= 60.0
    assert df.geometry.is_valid.all()


def test_kml_contours_take_the_pictures_colours(tmp_path):
    out = str(tmp_path / "c.kml")
    gdop("map", example("dtfo"), "--step", 0.25, "--levels", ",".join(map(str, LEVELS)), "-q",
         "-o", out)
    ns = {"k": "http://www.opengis.net/kml/2.2"}
    colour_of = {}
    for p in ET.parse(out).getroot().iter("{%s}Placemark" % ns["k"]):
        colour_of.setdefault(p.find("k:name", ns).text,
                             p.find("k:Style/k:LineStyle/k:color", ns).text)
    assert set(colour_of) <= {"GDOP 9.5 km", "GDOP 10 km", "GDOP 12 km", "GDOP 15 km"}
    assert len(colour_of) >= 2 and len(set(colour_of.values())) == len(colour_of)
    if "GDOP 15 km" in colour_of:
        assert colour_of["GDOP 15 km"].upper() == "FF25E7FD"  # the top shade, aabbggrr


@pytest.fixture(scope="module")
def moving(tmp_path_factory):
    """A map of the moving pair at one epoch and its minimum over the
    window, as GeoTIFF and NetCDF."""
    d = tmp_path_factory.mktemp("moving")
    gdop("map", example("inclined_pair"), "--at", AT, "--step", 1, "-q", "-o", d / "at.tif",
         "-o", d / "at.nc")
    gdop("map", example("inclined_pair"), "--over", "--to", "2026-12-24T02:00:00Z", "--step", 1,
         "-q", "-o", d / "over.tif", "-o", d / "over.nc")
    return d


@pytest.mark.parametrize("which", ["at", "over"])
def test_epoch_in_geotiff_and_netcdf(moving, which):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    meta = gdal.Open(str(moving / f"{which}.tif")).GetMetadata()
    ds = xr.open_dataset(moving / f"{which}.nc")
    if which == "at":
        assert meta["TIME_UTC"] == AT
        assert ds.time.values == np.datetime64(AT[:-1], "ns")
        assert "cell_methods" not in ds.gdop_m.attrs
    else:
        assert (meta["TIME_START_UTC"], meta["TIME_END_UTC"], meta["EPOCHS"],
                meta["CELL_METHODS"]) == ("2026-12-24T00:00:00Z", "2026-12-24T02:00:00Z", "13",
                                          "time: minimum")
        assert ds.gdop_m.attrs["cell_methods"] == "time: minimum"
        assert ds.time.attrs["bounds"] == "time_bnds"
        assert list(ds.time_bnds.values) == [np.datetime64("2026-12-24T00:00", "ns"),
                                             np.datetime64("2026-12-24T02:00", "ns")]
    assert ds.attrs["Conventions"] == "CF-1.8"
    assert "time" in ds.gdop_m.coords


def test_netcdf_status_is_cf_flags(tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    out = tmp_path / "s.nc"
    gdop("map", example("dtfo"), "--area", 0, 10, -120, -60, "--step", 5, "-q", "-o", out)
    ds = xr.open_dataset(out)
    st = ds.status
    assert st.dtype == np.uint8 and "_FillValue" not in st.encoding
    assert list(st.attrs["flag_values"]) == [0, 1, 2]
    assert st.attrs["flag_meanings"] == "value not_visible no_fix"
    assert np.array_equal(st.values == 0, np.isfinite(ds.gdop_m.values))
    assert (st.values == 1).any()
