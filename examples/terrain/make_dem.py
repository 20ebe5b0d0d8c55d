#!/usr/bin/env python3
"""Writes alps.tif: a small synthetic terrain model for the examples and tests.

Heights (m above the ellipsoid, Int16) on a 0.2 deg grid over lon -10..30 E,
lat 35..60 N (200 x 125 pixels, WGS 84 geographic), made of a few smooth
massifs shaped like the Alps, the Pyrenees and the Carpathians over a low
plain, and sea level (0) south of 38 N. Not a real elevation model: no data
is downloaded. The grid goes out as an ESRI ASCII grid and gdal_translate
(GDAL's own writer) turns it into the GeoTIFF.
  python3 examples/terrain/make_dem.py examples/terrain/alps.tif
"""
import math
import os
import subprocess
import sys
import tempfile

LON0, LAT0, STEP, NX, NY = -10.0, 35.0, 0.2, 200, 125
# (lon, lat, height m, width lon deg, width lat deg)
MASSIFS = [(10.0, 46.4, 2600.0, 3.0, 0.9), (0.5, 42.7, 1900.0, 2.5, 0.5),
           (24.5, 46.5, 1500.0, 2.2, 1.2), (14.0, 42.2, 1200.0, 1.5, 1.8)]


def height(lon, lat):
    if lat < 38.0:
        return 0
    h = 150.0 + 2.0 * (lat - 38.0)
    for (x, y, top, wx, wy) in MASSIFS:
        h += top * math.exp(-0.5 * (((lon - x) / wx) ** 2 + ((lat - y) / wy) ** 2))
    return int(round(h))


def main(out):
    with tempfile.TemporaryDirectory() as tmp:
        asc = os.path.join(tmp, "alps.asc")
        with open(asc, "w") as f:
            f.write("ncols %d\nnrows %d\nxllcorner %r\nyllcorner %r\ncellsize %r\n"
                    % (NX, NY, LON0, LAT0, STEP))
            for row in range(NY):  # north row first
                lat = LAT0 + (NY - row - 0.5) * STEP
                f.write(" ".join(str(height(LON0 + (c + 0.5) * STEP, lat)) for c in range(NX)))
                f.write("\n")
        subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-ot", "Int16", "-a_srs",
                        "EPSG:4326", "-co", "COMPRESS=DEFLATE", asc, out], check=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "alps.tif"))
