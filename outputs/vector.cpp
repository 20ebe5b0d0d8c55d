// Vectors through OGR: the error ellipse as a valid geographic polygon and
// the map's GDOP contours (GDAL's contour algorithm), in the vector format
// of the output's extension, built in GDAL's memory file system and then
// written through the reserved descriptors.
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"
#include "outputs/ring.h"

namespace gdop_cli {

namespace {

struct Vector_Format {
    const char* driver;
    const char* file;  // the file name inside the memory directory
    bool mixed;        // takes features of different geometry types
};

Vector_Format Format_Of(const std::string& final) {
    const std::string e = Lower_Extension(final);
    if (e == ".geojson" || e == ".json") return {"GeoJSON", "out.geojson", true};
    if (e == ".kml") return {"KML", "out.kml", true};
    if (e == ".gpkg") return {"GPKG", "out.gpkg", false};
    if (e == ".shp") return {"ESRI Shapefile", "out.shp", false};
    if (e == ".fgb") return {"FlatGeobuf", "out.fgb", false};
    throw Output_Error(final + ": not a vector format");
}

struct Dataset_Closer {
    void operator()(GDALDatasetH h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, Dataset_Closer>;

struct Srs {
    OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
    Srs() {
        OSRImportFromEPSG(h, 4326);
        OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
    }
    ~Srs() { OSRDestroySpatialReference(h); }
    Srs(const Srs&) = delete;
    Srs& operator=(const Srs&) = delete;
};

std::vector<std::string> Layer_Options(const Vector_Format& f) {
    if (std::string(f.driver) == "GeoJSON") return {"RFC7946=YES", "COORDINATE_PRECISION=7"};
    if (std::string(f.driver) == "ESRI Shapefile") return {"ENCODING=UTF-8"};
    if (std::string(f.driver) == "GPKG") return {"SPATIAL_INDEX=NO"};
    if (std::string(f.driver) == "FlatGeobuf") return {"SPATIAL_INDEX=YES"};
    return {};
}

std::vector<char*> Pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The dataset and its one layer, created in dir.
struct Vector_Out {
    Dataset ds;
    OGRLayerH layer = nullptr;
    std::string path;
};

Vector_Out Create(const Vector_Format& f, const Mem_Dir& dir, const char* layer,
                  OGRwkbGeometryType type, const std::string& final) {
    Vector_Out o;
    o.path = dir.Path(f.file);
    GDALDriverH drv = GDALGetDriverByName(f.driver);
    if (!drv) throw Output_Error(final + ": GDAL has no " + f.driver + " driver");
    std::vector<std::string> lo = Layer_Options(f);
    std::vector<char*> lop = Pointers(lo);
    o.ds.reset(GDALCreate(drv, o.path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!o.ds) throw Gdal_Error(final, std::string("cannot create the ") + f.driver + " file");
    const Srs srs;
    o.layer = GDALDatasetCreateLayer(o.ds.get(), layer, srs.h, type, lop.data());
    if (!o.layer) throw Gdal_Error(final, "cannot create the layer");
    return o;
}

// Add_Field -- add a field and return its index (a driver may change the
// name, as Shapefile's ten characters do, and may hold fields of its own).
int Add_Field(OGRLayerH layer, const char* name, OGRFieldType type, const std::string& final) {
    OGRFieldDefnH f = OGR_Fld_Create(name, type);
    const OGRErr e = OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
    if (e != OGRERR_NONE) throw Gdal_Error(final, std::string("cannot add the field ") + name);
    return OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer)) - 1;
}

// Close the dataset (drivers write on close) and write each of its files
// through its descriptor: the main file to d.fd, side files by extension.
void Finish(Vector_Out o, const Destination& d, const Run_Context& ctx) {
    o.layer = nullptr;
    GDALDatasetH h = o.ds.release();
    CPLErrorReset();
    GDALClose(h);
    if (CPLGetLastErrorType() >= CE_Failure) throw Gdal_Error(d.final, "cannot write the file");
    Copy_To_Fd(o.path, d.fd, d.final, ctx);
    const std::string stem = o.path.substr(0, o.path.rfind('.'));
    for (const Sidecar& s : d.sidecars) {
        const std::string side = stem + s.ext;
        VSIStatBufL st;
        if (VSIStatL(side.c_str(), &st) != 0)
            throw Output_Error(d.final + ": GDAL wrote no " + s.ext + " file");
        Copy_To_Fd(side, s.fd, d.final, ctx);
    }
}

OGRGeometryH Ring_Geometry(const Ring& r) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const Lon_Lat& p : r)
        OGR_G_AddPoint_2D(ring, p[0], p[1]);
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(poly, ring);
    return poly;
}

OGRGeometryH Polygons_Geometry(const std::vector<Ring>& rings) {
    if (rings.size() == 1) return Ring_Geometry(rings[0]);
    OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPolygon);
    for (const Ring& r : rings)
        OGR_G_AddGeometryDirectly(multi, Ring_Geometry(r));
    return multi;
}

std::string Title_Of(const Scenario& s) {
    return s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " error ellipse" : s.name;
}

const char* Share_Key(Source s) {
    switch (s) {
        case Source::kNoise:
            return "share_noise";
        case Source::kSatPos:
            return "share_sat_pos";
        case Source::kSatVel:
            return "share_sat_vel";
        case Source::kDelay:
            return "share_delay";
        case Source::kTranslation:
            return "share_translation";
    }
    return "share";
}

const char* Share_Short_Key(Source s) {
    switch (s) {
        case Source::kNoise:
            return "sh_noise";
        case Source::kSatPos:
            return "sh_sat_pos";
        case Source::kSatVel:
            return "sh_sat_vel";
        case Source::kDelay:
            return "sh_delay";
        case Source::kTranslation:
            return "sh_transl";
    }
    return "share";
}

}  // namespace

void Write_Ellipse_Vector(const Destination& d, const Scenario& s, const Ellipse& e) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const Vector_Format f = Format_Of(d.final);
    const Target& t = e.target;

    // The engine's geodesic outline when it gives one, else one turn of
    // the exports' trace.
    Ring outline(e.outline_deg.begin(), e.outline_deg.end());
    if (outline.empty())
        for (int k = 0; k < kTurnPoints; ++k)
            outline.push_back({e.trace_deg[2 * static_cast<std::size_t>(k)],
                               e.trace_deg[2 * static_cast<std::size_t>(k) + 1]});
    const std::vector<Ring> rings = Geographic_Polygons(outline);
    if (rings.empty()) throw Output_Error(d.final + ": the ellipse has no area to draw");

    const OGRwkbGeometryType type =
        f.mixed ? wkbUnknown : (rings.size() == 1 ? wkbPolygon : wkbMultiPolygon);
    const Mem_Dir dir;
    Vector_Out o = Create(f, dir, "ellipse", type, d.final);

    // Field names, and the ten-character ones of Shapefile's dBase table.
    struct Number_Field {
        const char* name;
        const char* short_name;
        double value;
        int index;
    };
    std::vector<Number_Field> numbers{{"probability", "prob", t.probability, -1},
                                      {"semi_major_m", "semi_maj_m", e.semi_major_m, -1},
                                      {"semi_minor_m", "semi_min_m", e.semi_minor_m, -1},
                                      {"orientation_deg", "orient_deg", e.orientation_deg, -1},
                                      {"gdop_m", "gdop_m", e.gdop_m, -1},
                                      {"cep50_m", "cep50_m", e.cep50_m, -1}};
    const std::vector<Source> sources = Sources_Of(s);
    for (std::size_t k = 0; k < sources.size(); ++k)
        numbers.push_back({Share_Key(sources[k]), Share_Short_Key(sources[k]), e.share[k], -1});
    numbers.push_back({"target_lon_deg", "tgt_lon", t.lon_deg, -1});
    numbers.push_back({"target_lat_deg", "tgt_lat", t.lat_deg, -1});
    const bool shp = std::string(f.driver) == "ESRI Shapefile";

    // KML's placemark name and description are its Name and Description
    // fields; other fields go to ExtendedData.
    const bool kml = std::string(f.driver) == "KML";
    const int name_index = Add_Field(o.layer, kml ? "Name" : "name", OFTString, d.final);
    const int text_index = Add_Field(o.layer, kml ? "Description" : "geometry", OFTString, d.final);
    for (Number_Field& n : numbers)
        n.index = Add_Field(o.layer, shp ? n.short_name : n.name, OFTReal, d.final);

    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(o.layer);
    auto add = [&](OGRGeometryH g, const std::string& name, bool with_numbers) {
        OGRFeatureH feat = OGR_F_Create(defn);
        OGR_F_SetFieldString(feat, name_index, Printable(name).c_str());
        OGR_F_SetFieldString(
            feat, text_index,
            kml ? (std::string(Geometry_Name(s.geometry)) + " error ellipse").c_str()
                : Geometry_Name(s.geometry));
        if (with_numbers)
            for (const Number_Field& n : numbers)
                OGR_F_SetFieldDouble(feat, n.index, n.value);
        OGR_F_SetGeometryDirectly(feat, g);
        const OGRErr err = OGR_L_CreateFeature(o.layer, feat);
        OGR_F_Destroy(feat);
        if (err != OGRERR_NONE) throw Gdal_Error(d.final, "cannot write the feature");
    };
    add(Polygons_Geometry(rings), Title_Of(s), true);
    if (f.mixed) {
        OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
        OGR_G_SetPoint_2D(pt, 0, std::remainder(t.lon_deg, 360.0), t.lat_deg);
        add(pt, "target", false);
    }
    const Run_Context none;
    Finish(std::move(o), d, none);
}

bool Add_Contours(GDALDatasetH ds, const std::string& final, const Map& m,
                  const Colour_Scale& scale, bool filled, const Run_Context& ctx) {
    if (m.n_lat < 2 || m.n_lon < 2)
        throw Output_Error(final + ": contours need at least 2 rows and 2 columns of nodes");
    // GDOP in km north-up; no fix is a value below every level, flagged
    // as nodata so that no contour runs around it.
    constexpr double kNoFix = -1.0;
    std::vector<double> km(m.gdop_m.size());
    Parallel_Rows(m.n_lat, ctx.threads, [&](int r) {
        const std::size_t w = static_cast<std::size_t>(m.n_lon);
        const double* src = m.gdop_m.data() + static_cast<std::size_t>(m.n_lat - 1 - r) * w;
        double* dst = km.data() + static_cast<std::size_t>(r) * w;
        for (std::size_t j = 0; j < w; ++j)
            dst[j] = std::isfinite(src[j]) ? src[j] / 1000.0 : kNoFix;
    });
    if (ctx.Cancelled()) return false;
    GDALDriverH mem = GDALGetDriverByName("MEM");
    Dataset ras(GDALCreate(mem, "", m.n_lon, m.n_lat, 0, GDT_Float64, nullptr));
    char ptr[64];
    CPLPrintPointer(ptr, km.data(), sizeof ptr);
    const std::string popt = std::string("DATAPOINTER=") + ptr;
    char* bopts[] = {const_cast<char*>(popt.c_str()), nullptr};
    if (!ras || GDALAddBand(ras.get(), GDT_Float64, bopts) != CE_None)
        throw Gdal_Error(final, "cannot set up the contours");
    const double step = m.area.step_deg;
    // Pixel-is-area: the contour algorithm places values at pixel centres.
    double gt[6] = {m.lon_deg.front() - 0.5 * step, step, 0.0,
                    m.lat_deg.back() + 0.5 * step,  0.0,  -step};
    GDALSetGeoTransform(ras.get(), gt);

    const Srs srs;
    const Vector_Format f{GDALGetDriverShortName(GDALGetDatasetDriver(ds)), "", false};
    std::vector<std::string> lo = Layer_Options(f);
    std::vector<char*> lop = Pointers(lo);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "contours", srs.h,
                                             filled ? wkbMultiPolygon : wkbLineString, lop.data());
    if (!layer) throw Gdal_Error(final, "cannot create the contours' layer");
    const int id = Add_Field(layer, "id", OFTInteger, final);
    const int first = Add_Field(layer, filled ? "min_km" : "level_km", OFTReal, final);
    const int second = filled ? Add_Field(layer, "max_km", OFTReal, final) : -1;
    std::string levels = "FIXED_LEVELS=";
    for (std::size_t k = 0; k < scale.levels_km.size(); ++k)
        levels += (k ? "," : "") + Number_Text(scale.levels_km[k]);
    auto field = [](const char* key, int index) {
        return std::string(key) + "=" + std::to_string(index);
    };
    std::vector<std::string> opts{levels, field("ID_FIELD", id), "NODATA=" + Number_Text(kNoFix)};
    if (filled) {
        opts.push_back(field("ELEV_FIELD_MIN", first));
        opts.push_back(field("ELEV_FIELD_MAX", second));
        opts.push_back("POLYGONIZE=YES");
    } else {
        opts.push_back(field("ELEV_FIELD", first));
    }
    std::vector<char*> p = Pointers(opts);
    const CPLErr err = GDALContourGenerateEx(GDALGetRasterBand(ras.get(), 1), layer, p.data(),
                                             Stop_Progress, const_cast<Run_Context*>(&ctx));
    if (ctx.Cancelled()) return false;
    if (err != CE_None) throw Gdal_Error(final, "cannot trace the contours");
    return true;
}

void Write_Map_Contours(const Destination& d, const Map& m, const Colour_Scale& scale, bool filled,
                        const Run_Context& ctx) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const Vector_Format f = Format_Of(d.final);
    const Mem_Dir dir;
    Vector_Out o;
    o.path = dir.Path(f.file);
    GDALDriverH drv = GDALGetDriverByName(f.driver);
    if (!drv) throw Output_Error(d.final + ": GDAL has no " + f.driver + " driver");
    o.ds.reset(GDALCreate(drv, o.path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!o.ds) throw Gdal_Error(d.final, std::string("cannot create the ") + f.driver + " file");
    if (!Add_Contours(o.ds.get(), d.final, m, scale, filled, ctx)) return;
    Finish(std::move(o), d, ctx);
}

}  // namespace gdop_cli
