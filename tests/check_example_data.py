#!/usr/bin/env python3
"""The committed example data are what their scripts make today.

examples/ephemerides/sat_10e_cov.oem (add_covariance.py, from the committed
sat_10e.oem) is compared as text; examples/terrain/alps.tif (make_dem.py,
through gdal_translate) through GDAL's own reader: size, type, georeference,
reference system, nodata and every pixel. Regenerated into a temporary
folder; exits 77 (skipped) without GDAL's Python bindings or gdal_translate.
  check_example_data.py EXAMPLES_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile


def check_oem(examples, tmp):
    folder = os.path.join(examples, "ephemerides")
    shutil.copy(os.path.join(folder, "sat_10e.oem"), tmp)
    subprocess.run([sys.executable, os.path.join(folder, "add_covariance.py"), tmp], check=True)
    with open(os.path.join(folder, "sat_10e_cov.oem")) as a, \
            open(os.path.join(tmp, "sat_10e_cov.oem")) as b:
        if a.read() != b.read():
            return ["examples/ephemerides/sat_10e_cov.oem differs from what add_covariance.py "
                    "writes; regenerate: python3 examples/ephemerides/add_covariance.py "
                    "examples/ephemerides"]
    return []


def raster(gdal, path):
    d = gdal.Open(path)
    b = d.GetRasterBand(1)
    srs = gdal.osr.SpatialReference(wkt=d.GetProjection())
    return {"size": (d.RasterXSize, d.RasterYSize, d.RasterCount),
            "type": gdal.GetDataTypeName(b.DataType),
            "geotransform": d.GetGeoTransform(),
            "epsg": srs.GetAuthorityCode(None),
            "nodata": b.GetNoDataValue(),
            "pixels": b.ReadRaster()}


def check_dem(gdal, examples, tmp):
    fresh = os.path.join(tmp, "alps.tif")
    subprocess.run([sys.executable, os.path.join(examples, "terrain", "make_dem.py"), fresh],
                   check=True)
    a = raster(gdal, os.path.join(examples, "terrain", "alps.tif"))
    b = raster(gdal, fresh)
    return ["examples/terrain/alps.tif: %s differs from what make_dem.py writes "
            "(%s against %s); regenerate: python3 examples/terrain/make_dem.py "
            "examples/terrain/alps.tif" % (k, "..." if k == "pixels" else a[k],
                                            "..." if k == "pixels" else b[k])
            for k in a if a[k] != b[k]]


def main(examples):
    try:
        from osgeo import gdal
        gdal.UseExceptions()
    except ImportError:
        print("skipped: no GDAL Python bindings")
        return 77
    if shutil.which("gdal_translate") is None:
        print("skipped: no gdal_translate")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        faults = check_oem(examples, tmp) + check_dem(gdal, examples, tmp)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
