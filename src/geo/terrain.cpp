/*
 * Loads one raster band wholly into memory and answers height and coverage queries from that copy,
 * so the GDAL dataset is closed once reading ends. Read validates the grid before filling the
 * object and returns it as shared const. Queries first bring the longitude into the raster's own
 * convention, then check the extent, then interpolate.
 */
#include "geo/terrain.h"

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gdop/types.hpp"

namespace gdop {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw Input_Error(path + ": " + why);
}

// Closes the handle on every way out of Read, including the exceptions thrown by Refuse.
struct Dataset {
    GDALDatasetH h;
    ~Dataset() {
        if (h) GDALClose(h);
    }
};

}  // namespace

std::shared_ptr<const Terrain> Terrain::Read(const std::string& path) {
    GDALAllRegister();
    // Silences GDAL's own messages for the open alone; the pop must follow directly, before any
    // throw, to keep the handler stack balanced.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    Dataset d{GDALOpen(path.c_str(), GA_ReadOnly)};
    CPLPopErrorHandler();
    if (!d.h) Refuse(path, "cannot be read as a raster by GDAL");
    double gt[6];
    // The comparisons are negated so that a NaN step is refused too.
    if (GDALGetGeoTransform(d.h, gt) != CE_None || gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) ||
        !(gt[5] < 0.0))
        Refuse(path, "not a north-up geographic grid (no geotransform, or rotated)");
    auto t = std::make_shared<Terrain>();
    t->path_ = path;
    t->nx_ = GDALGetRasterXSize(d.h);
    t->ny_ = GDALGetRasterYSize(d.h);
    if (GDALGetRasterCount(d.h) < 1 || t->nx_ < 1 || t->ny_ < 1) Refuse(path, "no values");
    // Multiplied as double because the int product could overflow; checked before the resize,
    // which at the limit takes 800 MB.
    if (static_cast<double>(t->nx_) * t->ny_ > 1e8) Refuse(path, "more than 1e8 pixels");
    t->lon0_ = gt[0];
    t->lat0_ = gt[3];
    t->dlon_ = gt[1];
    t->dlat_ = gt[5];
    t->h_.resize(static_cast<std::size_t>(t->nx_) * static_cast<std::size_t>(t->ny_));
    GDALRasterBandH b = GDALGetRasterBand(d.h, 1);
    if (GDALRasterIO(b, GF_Read, 0, 0, t->nx_, t->ny_, t->h_.data(), t->nx_, t->ny_, GDT_Float64, 0,
                     0) != CE_None)
        Refuse(path, "cannot read its heights");
    int has = 0;
    const double nodata = GDALGetRasterNoDataValue(b, &has);
    // A NaN nodata value never equals itself, so the isfinite test is what catches those pixels.
    for (double& v : t->h_)
        if ((has && v == nodata) || !std::isfinite(v)) v = 0.0;
    return t;
}

double Terrain::Lon(double lon) const {
    // Either convention: the one that falls inside.
    const double east = lon0_ + nx_ * dlon_;
    // With a raster spanning 170 to 190, -175 becomes 185; a longitude that fits neither way is
    // returned unchanged and fails the extent check.
    if (lon < lon0_ && lon + 360.0 <= east) return lon + 360.0;
    if (lon > east && lon - 360.0 >= lon0_) return lon - 360.0;
    return lon;
}

bool Terrain::Covers(double lon0, double lon1, double lat0, double lat1) const {
    const double south = lat0_ + ny_ * dlat_;
    const double west = Lon(lon0);
    // Shifts the east edge by the same turn as the west one, preserving the box's width.
    lon1 = west + (lon1 - lon0);
    lon0 = west;
    return lon0 >= lon0_ && lon1 <= lon0_ + nx_ * dlon_ && lat0 >= south && lat1 <= lat0_;
}

double Terrain::Height_At(double lon_deg, double lat_deg) const {
    const double lon = Lon(lon_deg);
    // Also stops NaN coordinates, which must not reach the integer casts below.
    if (!Covers(lon, lon, lat_deg, lat_deg)) return std::numeric_limits<double>::quiet_NaN();
    // Fractional pixel indices of the centres around the point.
    const double x = std::clamp((lon - lon0_) / dlon_ - 0.5, 0.0, nx_ - 1.0);
    const double y = std::clamp((lat_deg - lat0_) / dlat_ - 0.5, 0.0, ny_ - 1.0);
    // Capped at the second-last column so that i + 1 exists: on the last centre fx becomes 1. With
    // lon0_ 10, dlon_ 1 and lon 11.75, x is 1.25, giving i 1 and fx 0.25. A single column gives i
    // = i1 = 0.
    const int i = std::min(static_cast<int>(x), nx_ - 2 < 0 ? 0 : nx_ - 2);
    const int j = std::min(static_cast<int>(y), ny_ - 2 < 0 ? 0 : ny_ - 2);
    const int i1 = std::min(i + 1, nx_ - 1), j1 = std::min(j + 1, ny_ - 1);
    const double fx = x - i, fy = y - j;
    auto at = [&](int c, int r) {
        return h_[static_cast<std::size_t>(r) * static_cast<std::size_t>(nx_) +
                  static_cast<std::size_t>(c)];
    };
    const double top = at(i, j) + fx * (at(i1, j) - at(i, j));
    const double bottom = at(i, j1) + fx * (at(i1, j1) - at(i, j1));
    return top + fy * (bottom - top);
}

std::string Terrain::Extent_Text() const {
    char b[160];
    std::snprintf(b, sizeof b, "lon %.6g..%.6g deg, lat %.6g..%.6g deg", lon0_, lon0_ + nx_ * dlon_,
                  lat0_ + ny_ * dlat_, lat0_);
    return b;
}

}  // namespace gdop
