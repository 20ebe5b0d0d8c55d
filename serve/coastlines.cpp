// coastlines -- see coastlines.h.
#include "coastlines.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>

#include <memory>

namespace gdop_serve {

// Opens a vector file with GDAL and joins the geometries of its first layer into one GeoJSON text,
// leaving out their attributes. A failure gives a valid empty collection and a message in *error,
// which success leaves untouched.
std::string Coastlines_GeoJSON(const std::string& path, std::string* error) {
    const std::string empty = "{\"type\":\"FeatureCollection\",\"features\":[]}";
    if (path.empty()) {
        *error = "no coastline file was found when the program was built";
        return empty;
    }
    GDALAllRegister();
    // Keeps GDAL from printing a failed open; the message is still recorded for CPLGetLastErrorMsg
    // below.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const std::unique_ptr<void, void (*)(void*)> ds(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr),
        [](void* p) { GDALClose(p); });
    CPLPopErrorHandler();
    if (!ds || GDALDatasetGetLayerCount(ds.get()) < 1) {
        *error = path + ": cannot read coastlines: " + CPLGetLastErrorMsg();
        return empty;
    }
    std::string o = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool first = true;
    OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
    OGR_L_ResetReading(layer);
    // Each feature and each exported text is owned here and must be released, while g belongs to
    // f. Features without a geometry are skipped but still destroyed.
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
            if (char* js = OGR_G_ExportToJson(g)) {
                if (!first) o += ',';
                first = false;
                o += "{\"type\":\"Feature\",\"properties\":{},\"geometry\":";
                o += js;
                o += '}';
                CPLFree(js);
            }
        }
        OGR_F_Destroy(f);
    }
    return o + "]}";
}

}  // namespace gdop_serve
