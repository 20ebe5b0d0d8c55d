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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"
#include "outputs/ring.h"

namespace gdop_outputs {

namespace {

// The struct borrows driver and file and frees neither, so both strings must outlive it: they are
// literals in Format_Of and, for driver, a local string in Add_Contours.
struct Vector_Format {
    const char* driver;
    const char* file;  // the file name inside the memory directory
    bool mixed;        // takes features of different geometry types
    bool kml = false;  // placemarks: fields Name and Description, styles
    bool shp = false;  // dBase field names of at most ten characters
};

// Only GeoJSON and KML are marked mixed, so only they get a point feature beside an ellipse; for
// the others the layer is declared with a single geometry type. An extension outside this list
// throws, which the writers rely on to stop before they create a dataset.
Vector_Format Format_Of(const std::string& final) {
    const std::string e = Lower_Extension(final);
    if (e == ".geojson" || e == ".json") return {"GeoJSON", "out.geojson", true};
    if (e == ".kml") return {"KML", "out.kml", true, true};
    if (e == ".gpkg") return {"GPKG", "out.gpkg", false};
    if (e == ".shp") return {"ESRI Shapefile", "out.shp", false, false, true};
    if (e == ".fgb") return {"FlatGeobuf", "out.fgb", false};
    throw Output_Error(final + ": not a vector format");
}

// Closes the dataset when its owner goes out of scope, on a throw too. Nothing checks for an error
// during that close, so Finish releases the handle and closes it itself.
struct Dataset_Closer {
    void operator()(GDALDatasetH h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, Dataset_Closer>;

struct Srs {
    OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
    Srs() {
        OSRImportFromEPSG(h, 4326);
        // EPSG:4326 officially puts latitude first. This setting makes x the longitude and y the
        // latitude, the order in which the geometries here are built; without it the axes could be
        // swapped on writing.
        OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
    }
    ~Srs() { OSRDestroySpatialReference(h); }
    Srs(const Srs&) = delete;
    Srs& operator=(const Srs&) = delete;
};

// Chosen by driver name, because Add_Contours knows its dataset only by the driver. Seven decimals
// of a degree are about 1 cm on the ground. A driver without an entry, such as KML, gets an empty
// list.
std::vector<std::string> Layer_Options(const Vector_Format& f) {
    if (std::string(f.driver) == "GeoJSON") return {"RFC7946=YES", "COORDINATE_PRECISION=7"};
    if (std::string(f.driver) == "ESRI Shapefile") return {"ENCODING=UTF-8"};
    if (std::string(f.driver) == "GPKG") return {"SPATIAL_INDEX=NO"};
    if (std::string(f.driver) == "FlatGeobuf") return {"SPATIAL_INDEX=YES"};
    return {};
}

// Builds the null-terminated array of char* that GDAL takes for options. The pointers lead into
// v's own strings, so v must stay alive and unchanged while the array is in use; adding to v
// afterwards could move the strings and leave the pointers dangling.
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
    // The layer belongs to ds and ends with it, so this handle must not be used once the dataset
    // is closed.
    OGRLayerH layer = nullptr;
    std::string path;
};

// The zero sizes and GDT_Unknown ask for a dataset without raster bands. The file lives inside
// dir, so dir must outlast the returned value. If a step throws, o closes what was opened so far.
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
    // The layer copies the definition, so it is destroyed at once, ahead of the error check, and
    // does not leak when that throws. TRUE lets the driver adjust a field it cannot store exactly
    // as asked.
    OGRFieldDefnH f = OGR_Fld_Create(name, type);
    const OGRErr e = OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
    if (e != OGRERR_NONE) throw Gdal_Error(final, std::string("cannot add the field ") + name);
    // A new field goes to the end, so its index is the count less one: a layer that already held
    // two fields returns 2. Callers keep this index and do not look the field up by name.
    return OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer)) - 1;
}

// A field's name in format f: Shapefile's short form.
const char* Field_Name(const Vector_Format& f, const std::string& name) {
    // Outside Shapefile the result points into name, so name must live as long as the pointer is
    // used; a temporary string would be gone after the call's statement.
    return f.shp ? Schema_Short_Name(name) : name.c_str();
}

struct Number_Field {
    std::string name;
    double value;
    // Stays -1 until Add_Field has run for this entry.
    int index = -1;
};

// The fields every feature of the schema has (outputs.h): name, kind,
// system, time_utc; in KML name is the placemark's Name and Description
// follows.
struct Common_Fields {
    // Indices into the layer's fields, filled by Add_Common_Fields. description stays -1 unless
    // the format is KML, so it may be written only when f.kml is set; Set leaves it to the caller.
    int name = -1, kind = -1, system = -1, time = -1, description = -1;
    void Set(OGRFeatureH feat, const std::string& text, const char* what, Geometry g,
             const Result_Time& when) const {
        OGR_F_SetFieldString(feat, name, Printable(text).c_str());
        OGR_F_SetFieldString(feat, kind, what);
        OGR_F_SetFieldString(feat, system, Geometry_Name(g));
        // A result that does not depend on time gets an explicit null, so that readers do not take
        // it for one computed at some epoch.
        if (when.moving)
            OGR_F_SetFieldString(feat, time, gdop::Format_Utc_Time(when.utc_s).c_str());
        else
            OGR_F_SetFieldNull(feat, time);
    }
};

// The calls' order is the order of the columns in the file. They must come before the first
// feature is made, since a feature is laid out by the fields the layer has at that moment.
Common_Fields Add_Common_Fields(OGRLayerH layer, const Vector_Format& f, const std::string& final) {
    Common_Fields c;
    c.name = Add_Field(layer, f.kml ? "Name" : "name", OFTString, final);
    if (f.kml) c.description = Add_Field(layer, "Description", OFTString, final);
    c.kind = Add_Field(layer, "kind", OFTString, final);
    c.system = Add_Field(layer, "system", OFTString, final);
    c.time = Add_Field(layer, "time_utc", OFTString, final);
    return c;
}

// Close the dataset (drivers write on close) and write each of its files
// through its descriptor: the main file to d.fd, side files by extension.
void Finish(Vector_Out o, const Destination& d, const Run_Context& ctx) {
    // Takes the dataset over by value and ends it, so the caller cannot add features afterwards.
    // The finished file remains in the memory directory, which therefore has to exist until this
    // function returns.
    o.layer = nullptr;
    GDALDatasetH h = o.ds.release();
    // The close reports its failures through GDAL's last error, so an older error is cleared
    // first; otherwise it would be taken for a failure of this close.
    CPLErrorReset();
    GDALClose(h);
    if (CPLGetLastErrorType() >= CE_Failure) throw Gdal_Error(d.final, "cannot write the file");
    Copy_To_Fd(o.path, d.fd, d.final, ctx);
    // The stem keeps no dot, so each sidecar's ext has to bring its own: out.shp gives out, and
    // .dbf then gives out.dbf.
    const std::string stem = o.path.substr(0, o.path.rfind('.'));
    for (const Sidecar& s : d.sidecars) {
        const std::string side = stem + s.ext;
        VSIStatBufL st;
        // A sidecar that GDAL did not produce is an error, as its reserved descriptor would
        // otherwise be left without content and nobody told.
        if (VSIStatL(side.c_str(), &st) != 0)
            throw Output_Error(d.final + ": GDAL wrote no " + s.ext + " file");
        Copy_To_Fd(side, s.fd, d.final, ctx);
    }
}

// Expects a ring that is already closed, as Geographic_Polygons returns it, and makes it the
// exterior ring of a polygon without holes. The polygon takes ownership of the linear ring, so
// only the polygon is left for the caller to pass on or destroy.
OGRGeometryH Ring_Geometry(const Ring& r) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const Lon_Lat& p : r)
        OGR_G_AddPoint_2D(ring, p[0], p[1]);
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(poly, ring);
    return poly;
}

// One ring gives a plain polygon and several give a multipolygon. Write_Ellipse_Vector picks its
// layer type by the same count, so the two tests must change together.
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
        case Source::kHeight:
            return "share_height";
        case Source::kCalibrated:
            return "share_calibrated";
    }
    return "share";
}

}  // namespace

// The rings are worked out before the dataset is created, because their number decides the layer's
// type and an ellipse without area should fail early. After that the order is fixed: layer, all
// fields, features, then Finish to close and copy.
void Write_Ellipse_Vector(const Destination& d, const Scenario& s, const Ellipse& e,
                          const Result_Time& when) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const Vector_Format f = Format_Of(d.final);
    const Target& t = e.target;

    // The engine's geodesic outline when it gives one, else one turn of
    // the exports' trace.
    Ring outline(e.outline_deg.begin(), e.outline_deg.end());
    // trace_deg is a flat list of longitude and latitude in turn, so point 3 is read from entries
    // 6 and 7.
    if (outline.empty())
        for (int k = 0; k < kTurnPoints; ++k)
            outline.push_back({e.trace_deg[2 * static_cast<std::size_t>(k)],
                               e.trace_deg[2 * static_cast<std::size_t>(k) + 1]});
    const std::vector<Ring> rings = Geographic_Polygons(outline);
    if (rings.empty()) throw Output_Error(d.final + ": the ellipse has no area to draw");

    // A format with one type per layer gets the type that Polygons_Geometry will return: an
    // ellipse across the antimeridian has two rings and needs a multipolygon.
    const OGRwkbGeometryType type =
        f.mixed ? wkbUnknown : (rings.size() == 1 ? wkbPolygon : wkbMultiPolygon);
    // Declared before o so that it is destroyed after it: if something throws, the dataset is
    // closed while its directory still exists.
    const Mem_Dir dir;
    Vector_Out o = Create(f, dir, "ellipse", type, d.final);

    std::vector<Number_Field> numbers{{"probability", t.probability},
                                      {"semi_major_m", e.semi_major_m},
                                      {"semi_minor_m", e.semi_minor_m},
                                      {"sigma_major_m", e.sigma_major_m},
                                      {"sigma_minor_m", e.sigma_minor_m},
                                      {"orientation_deg", e.orientation_deg},
                                      {"gdop_m", e.gdop_m},
                                      {"cep50_m", e.cep50_m}};
    const std::vector<Source> sources = Sources_Of(s);
    // share runs parallel to the list from Sources_Of, so entry k of one belongs to entry k of the
    // other, and only the sources of this scenario become fields.
    for (std::size_t k = 0; k < sources.size(); ++k)
        numbers.push_back({Share_Key(sources[k]), e.share[k]});
    numbers.push_back({"target_lon_deg", t.lon_deg});
    numbers.push_back({"target_lat_deg", t.lat_deg});
    const Common_Fields common = Add_Common_Fields(o.layer, f, d.final);
    // Taken by reference, since each field's index must be kept in numbers for add to use later.
    for (Number_Field& n : numbers)
        n.index = Add_Field(o.layer, Field_Name(f, n.name), OFTReal, d.final);

    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(o.layer);
    // Writes one feature and takes over g, which the caller must not use or destroy afterwards.
    // with_numbers also selects the kind: true for the ellipse, false for the target point, whose
    // numeric fields stay unset.
    auto add = [&](OGRGeometryH g, const std::string& name, bool with_numbers) {
        OGRFeatureH feat = OGR_F_Create(defn);
        common.Set(feat, name, with_numbers ? "ellipse" : "target", s.geometry, when);
        if (f.kml)
            OGR_F_SetFieldString(
                feat, common.description,
                (std::string(Geometry_Name(s.geometry)) + " error ellipse").c_str());
        if (with_numbers)
            for (const Number_Field& n : numbers)
                OGR_F_SetFieldDouble(feat, n.index, n.value);
        OGR_F_SetGeometryDirectly(feat, g);
        const OGRErr err = OGR_L_CreateFeature(o.layer, feat);
        // Destroyed ahead of the error check, so that a failed write frees the feature and its
        // geometry too.
        OGR_F_Destroy(feat);
        if (err != OGRERR_NONE) throw Gdal_Error(d.final, "cannot write the feature");
    };
    add(Polygons_Geometry(rings), Title_Of(s), true);
    if (f.mixed) {
        OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
        // Brings the point into the same longitude range as the rings: a target given at 190 is
        // written at -170, next to its ellipse and not a full turn away.
        OGR_G_SetPoint_2D(pt, 0, std::remainder(t.lon_deg, 360.0), t.lat_deg);
        add(pt, "target", false);
    }
    // This function is given no run context, so the copying runs with a default one.
    const Run_Context none;
    Finish(std::move(o), d, none);
}

namespace {

// Contour_Raster -- GDOP in km north-up over km (filled here) as a memory
// raster; no fix is kNoFix, below every level and flagged as nodata so
// that no contour runs around it.
constexpr double kNoFix = -1.0;
// The raster does not copy km but reads it in place. The caller must therefore keep km alive and
// must not resize it until the returned dataset is closed.
Dataset Contour_Raster(const Map& m, std::vector<double>& km, const Run_Context& ctx,
                       const std::string& final) {
    // Sized before its address is taken below, because a later resize could move the data away
    // from under the raster.
    km.resize(m.gdop_m.size());
    // Map rows run from south to north and raster rows from north to south, so with three rows
    // raster row 0 reads map row 2. Each r writes only its own row of km, so the rows can run in
    // parallel without a lock.
    Parallel_Rows(m.n_lat, ctx.threads, [&](int r) {
        const std::size_t w = static_cast<std::size_t>(m.n_lon);
        const double* src = m.gdop_m.data() + static_cast<std::size_t>(m.n_lat - 1 - r) * w;
        double* dst = km.data() + static_cast<std::size_t>(r) * w;
        for (std::size_t j = 0; j < w; ++j)
            dst[j] = std::isfinite(src[j]) ? src[j] / 1000.0 : kNoFix;
    });
    GDALDriverH mem = GDALGetDriverByName("MEM");
    Dataset ras(GDALCreate(mem, "", m.n_lon, m.n_lat, 0, GDT_Float64, nullptr));
    char ptr[64] = {};  // CPLPrintPointer writes no terminating NUL
    CPLPrintPointer(ptr, km.data(), sizeof ptr - 1);
    // Without offsets given, the driver takes the values as tightly packed, row after row, which
    // is how km is laid out.
    const std::string popt = std::string("DATAPOINTER=") + ptr;
    char* bopts[] = {const_cast<char*>(popt.c_str()), nullptr};
    if (!ras || GDALAddBand(ras.get(), GDT_Float64, bopts) != CE_None)
        throw Gdal_Error(final, "cannot set up the contours");
    // The origin is a corner of the raster, half a step outside the first node: with nodes from
    // longitude 10 at a step of 1 it lies at 9.5, and the first pixel's centre falls on 10. The
    // last step is negative because rows go south.
    const double step = m.area.step_deg;
    // Pixel-is-area: the contour algorithm places values at pixel centres.
    double gt[6] = {m.lon_deg.front() - 0.5 * step, step, 0.0,
                    m.lat_deg.back() + 0.5 * step,  0.0,  -step};
    GDALSetGeoTransform(ras.get(), gt);
    return ras;
}

// Trace -- GDAL's contours of ras at scale's levels into a memory layer
// with the fields id, and level_km or min_km, max_km (in that order).
// Returns null when the stop flag ended it.
Dataset Trace(GDALDatasetH ras, const Colour_Scale& scale, bool filled, const Run_Context& ctx,
              const std::string& final) {
    Dataset out(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
    const Srs srs;
    OGRLayerH layer =
        out ? GDALDatasetCreateLayer(out.get(), "contours", srs.h,
                                     filled ? wkbMultiPolygon : wkbLineString, nullptr)
            : nullptr;
    if (!layer) throw Gdal_Error(final, "cannot set up the contours");
    // In this new layer the fields get the indices 0, 1 and 2. Add_Contours reads them back by
    // these numbers, so their order here must not change.
    const int id = Add_Field(layer, "id", OFTInteger, final);
    const int first = Add_Field(layer, filled ? "min_km" : "level_km", OFTReal, final);
    const int second = filled ? Add_Field(layer, "max_km", OFTReal, final) : -1;
    std::string levels = "FIXED_LEVELS=";
    // The levels are joined by commas without one in front of the first.
    for (std::size_t k = 0; k < scale.levels_km.size(); ++k)
        levels += (k ? "," : "") + Number_Text(scale.levels_km[k]);
    // Ties an option to a field by its index, for example ID_FIELD=0.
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
    // Taken only now that opts is complete, since a further push_back could invalidate the
    // pointers.
    std::vector<char*> p = Pointers(opts);
    const CPLErr err = GDALContourGenerateEx(GDALGetRasterBand(ras, 1), layer, p.data(),
                                             Stop_Progress, const_cast<Run_Context*>(&ctx));
    // Asked before err is looked at: a trace ended by the progress callback also comes back as an
    // error, and would otherwise be reported as a failure. The unfinished layer is closed with
    // out.
    if (ctx.Cancelled()) return nullptr;
    if (err != CE_None) throw Gdal_Error(final, "cannot trace the contours");
    return out;
}

// The parts of g, clipped to box, that a layer of lines (or of
// multipolygons when filled) holds: lines one by one, polygons as one
// multipolygon. Each part is the caller's.
std::vector<OGRGeometryH> Clipped_Parts(OGRGeometryH g, OGRGeometryH box, bool filled) {
    std::vector<OGRGeometryH> parts;
    // The intersection is a new geometry owned here, and what goes into parts is cloned from it,
    // so it can be destroyed at the end. If GDAL returns none, the feature simply has no parts.
    OGRGeometryH c = OGR_G_Intersection(g, box);
    if (!c) return parts;
    if (filled) {
        OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPolygon);
        // The result may be a single polygon, which counts as its own only part, or a collection.
        // Where the band merely touches the box it can hold points or lines; these are passed
        // over, and if no polygon remains the empty multipolygon is destroyed. wkbFlatten drops
        // the Z and M variants from the type before comparing.
        const int n =
            wkbFlatten(OGR_G_GetGeometryType(c)) == wkbPolygon ? 1 : OGR_G_GetGeometryCount(c);
        for (int k = 0; k < n; ++k) {
            OGRGeometryH part =
                wkbFlatten(OGR_G_GetGeometryType(c)) == wkbPolygon ? c : OGR_G_GetGeometryRef(c, k);
            if (wkbFlatten(OGR_G_GetGeometryType(part)) == wkbPolygon)
                OGR_G_AddGeometry(multi, part);
        }
        if (OGR_G_GetGeometryCount(multi) > 0)
            parts.push_back(multi);
        else
            OGR_G_DestroyGeometry(multi);
    } else if (wkbFlatten(OGR_G_GetGeometryType(c)) == wkbLineString) {
        parts.push_back(OGR_G_Clone(c));
    } else {
        // A contour that leaves the box and comes back is cut into several lines, each of which
        // becomes a part. Single points, where a line only touches the edge, are dropped.
        for (int k = 0; k < OGR_G_GetGeometryCount(c); ++k) {
            OGRGeometryH part = OGR_G_GetGeometryRef(c, k);
            if (wkbFlatten(OGR_G_GetGeometryType(part)) == wkbLineString)
                parts.push_back(OGR_G_Clone(part));
        }
    }
    OGR_G_DestroyGeometry(c);
    return parts;
}

// The picture's colour of a contour at level (or of the band from level),
// as KML's aabbggrr and OGR's #rrggbb.
std::string Level_Style(const Colour_Scale& scale, double level_km, bool filled) {
    const std::vector<double>& l = scale.levels_km;
    // The index of the first level not below level_km, which for a level of the scale is its own
    // position.
    const std::size_t k =
        static_cast<std::size_t>(std::lower_bound(l.begin(), l.end(), level_km) - l.begin());
    // There is one band fewer than levels, so bands reach the end of the colours one index sooner.
    // With levels 1, 2, 5 and 10, the line at 5 has k = 2 of last = 3 and takes the colour at 2/3,
    // while the band from 5 has k = 2 of last = 2 and takes the colour at 1.
    const std::size_t last = filled ? (l.size() > 2 ? l.size() - 2 : 0) : l.size() - 1;
    const std::array<unsigned char, 3> c = Shade_Colour(
        last ? static_cast<double>(std::min(k, last)) / static_cast<double>(last) : 0.0);
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c[0], c[1], c[2]);
    // The C0 after the fill colour is its opacity, 192 of 255, so the base map shows through the
    // bands; the outline stays opaque.
    return filled ? std::string("BRUSH(fc:") + hex + "C0);PEN(c:" + hex + ",w:1px)"
                  : std::string("PEN(c:") + hex + ",w:2px)";
}

using Geometry_Ptr = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, void (*)(OGRGeometryH)>;

// The rectangle of m's outermost nodes.
Geometry_Ptr Node_Box(const Map& m) {
    // box takes ownership of ring, and the returned pointer then owns both. The corners start and
    // end at the same node, as a linear ring must.
    OGRGeometryH box = OGR_G_CreateGeometry(wkbPolygon);
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    const double x0 = m.lon_deg.front(), x1 = m.lon_deg.back();
    const double y0 = m.lat_deg.front(), y1 = m.lat_deg.back();
    for (const auto& p : {std::array<double, 2>{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}})
        OGR_G_AddPoint_2D(ring, p[0], p[1]);
    OGR_G_AddGeometryDirectly(box, ring);
    return Geometry_Ptr(box, OGR_G_DestroyGeometry);
}

std::string Level_Name(double lo_km, double hi_km, bool filled) {
    return filled ? "GDOP " + Number_Text(lo_km) + " to " + Number_Text(hi_km) + " km"
                  : "GDOP " + Number_Text(lo_km) + " km";
}

}  // namespace

// Adds a layer of contours to an open dataset, which remains the caller's to close. The map
// becomes a raster, Trace turns it into a temporary layer, and its features are clipped and copied
// into the new layer. Returns false when the run was cancelled, in which case the layer may be
// missing or incomplete and the dataset should not be kept.
bool Add_Contours(GDALDatasetH ds, const std::string& final, const Map& m,
                  const Colour_Scale& scale, bool filled, const Run_Context& ctx) {
    if (m.n_lat < 2 || m.n_lon < 2)
        throw Output_Error(final + ": contours need at least 2 rows and 2 columns of nodes");
    // Declared before ras, so that the values are freed only after the raster reading them is
    // closed.
    std::vector<double> km;
    const Dataset ras = Contour_Raster(m, km, ctx, final);
    if (ctx.Cancelled()) return false;
    const Dataset traced = Trace(ras.get(), scale, filled, ctx, final);
    if (!traced) return false;

    const std::string driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds));
    // Rebuilt from the dataset's driver, as no file name is passed to go by. f points into driver,
    // which has to stay in scope with it.
    Vector_Format f{driver.c_str(), "", false, driver == "KML", driver == "ESRI Shapefile"};
    std::vector<std::string> lo = Layer_Options(f);
    std::vector<char*> lop = Pointers(lo);
    const Srs srs;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "contours", srs.h,
                                             filled ? wkbMultiPolygon : wkbLineString, lop.data());
    if (!layer) throw Gdal_Error(final, "cannot create the contours' layer");
    const Common_Fields common = Add_Common_Fields(layer, f, final);
    // These indices may differ from those in the traced layer, because the common fields come
    // first. Reading therefore uses 0, 1 and 2, and writing uses id, first and second.
    const int id = Add_Field(layer, "id", OFTInteger, final);
    const int first = Add_Field(layer, filled ? "min_km" : "level_km", OFTReal, final);
    const int second = filled ? Add_Field(layer, "max_km", OFTReal, final) : -1;

    // The nodes' extent: no contour beyond the outermost nodes.
    const Geometry_Ptr box_owner = Node_Box(m);
    OGRGeometryH box = box_owner.get();

    OGRLayerH src = GDALDatasetGetLayer(traced.get(), 0);
    OGR_L_ResetReading(src);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    while (OGRFeatureH in = OGR_L_GetNextFeature(src)) {
        // Frees the input feature on every way out of the loop body: continue, return and throw. g
        // belongs to this feature and is only borrowed.
        const std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, void (*)(OGRFeatureH)> in_owner(
            in, OGR_F_Destroy);
        if (ctx.Cancelled()) return false;
        OGRGeometryH g = OGR_F_GetGeometryRef(in);
        if (!g) continue;
        const double lo_km = OGR_F_GetFieldAsDouble(in, 1);
        const double hi_km = filled ? OGR_F_GetFieldAsDouble(in, 2) : lo_km;
        // One traced feature can yield no part, one or several; all its parts are written with the
        // same id and levels.
        const std::vector<OGRGeometryH> parts = Clipped_Parts(g, box, filled);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            OGRGeometryH part = parts[k];
            OGRFeatureH out = OGR_F_Create(defn);
            common.Set(out, Level_Name(lo_km, hi_km, filled), "contour", m.geometry, ctx.time);
            if (f.kml) OGR_F_SetStyleString(out, Level_Style(scale, lo_km, filled).c_str());
            OGR_F_SetFieldInteger(out, id, OGR_F_GetFieldAsInteger(in, 0));
            OGR_F_SetFieldDouble(out, first, lo_km);
            if (filled) OGR_F_SetFieldDouble(out, second, hi_km);
            // From here the part belongs to out and is destroyed with it.
            OGR_F_SetGeometryDirectly(out, part);
            const OGRErr err = OGR_L_CreateFeature(layer, out);
            OGR_F_Destroy(out);
            if (err != OGRERR_NONE) {
                // Parts up to k are already gone with their features, so only those after k are
                // still to be freed before the throw.
                for (std::size_t j = k + 1; j < parts.size(); ++j)
                    OGR_G_DestroyGeometry(parts[j]);
                throw Gdal_Error(final, "cannot write a contour");
            }
        }
    }
    return true;
}

// Create is not used here because it would add a layer of its own, while Add_Contours makes the
// one that is needed.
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
    // On cancellation nothing has been written to the descriptors yet; the dataset and then its
    // memory directory are discarded on return.
    if (!Add_Contours(o.ds.get(), d.final, m, scale, filled, ctx)) return;
    Finish(std::move(o), d, ctx);
}

// Writes all solutions of a fix into one layer, each as its ellipse and, in mixed formats, also as
// a point. Both features carry the same rank and numbers, so they can be matched.
void Write_Fix_Vector(const Destination& d, const Scenario& s, const gdop::Fix& fix) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const Vector_Format f = Format_Of(d.final);
    if (fix.solutions.empty()) throw Output_Error(d.final + ": no solution to write");
    // Always the multipolygon type for single-type formats, since some solutions may cross the
    // antimeridian and others not, and all share this layer.
    const OGRwkbGeometryType type = f.mixed ? wkbUnknown : wkbMultiPolygon;
    const Mem_Dir dir;
    Vector_Out o = Create(f, dir, "fix", type, d.final);
    const bool shp = std::string(f.driver) == "ESRI Shapefile";
    const bool kml = std::string(f.driver) == "KML";
    const int name_index = Add_Field(o.layer, kml ? "Name" : "name", OFTString, d.final);
    const int rank_index = Add_Field(o.layer, "rank", OFTInteger, d.final);
    // short_name is used for Shapefile, whose names hold ten characters: semi_major_m has twelve,
    // semi_maj_m exactly ten.
    struct Field {
        const char* name;
        const char* short_name;
        int index;
    };
    Field fields[] = {{"lon_deg", "lon_deg", -1},
                      {"lat_deg", "lat_deg", -1},
                      {"chi2", "chi2", -1},
                      {"semi_major_m", "semi_maj_m", -1},
                      {"semi_minor_m", "semi_min_m", -1},
                      {"orientation_deg", "orient_deg", -1},
                      {"gdop_m", "gdop_m", -1},
                      {"probability", "prob", -1}};
    for (Field& x : fields)
        x.index = Add_Field(o.layer, shp ? x.short_name : x.name, OFTReal, d.final);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(o.layer);
    auto add = [&](OGRGeometryH g, const gdop::Fix_Solution& sol, const std::string& name) {
        OGRFeatureH feat = OGR_F_Create(defn);
        OGR_F_SetFieldString(feat, name_index, Printable(name).c_str());
        OGR_F_SetFieldInteger(feat, rank_index, sol.rank);
        // Must list the values in the order of fields, because entry k is written to the index of
        // fields[k]. probability belongs to the whole fix and repeats for each solution.
        const double values[] = {sol.lon_deg,      sol.lat_deg,      sol.chi2,
                                 sol.semi_major_m, sol.semi_minor_m, sol.orientation_deg,
                                 sol.gdop_m,       fix.probability};
        for (std::size_t k = 0; k < sizeof values / sizeof *values; ++k)
            OGR_F_SetFieldDouble(feat, fields[k].index, values[k]);
        OGR_F_SetGeometryDirectly(feat, g);
        const OGRErr err = OGR_L_CreateFeature(o.layer, feat);
        OGR_F_Destroy(feat);
        if (err != OGRERR_NONE) throw Gdal_Error(d.final, "cannot write the feature");
    };
    for (const gdop::Fix_Solution& sol : fix.solutions) {
        const std::string name =
            std::string(Geometry_Name(s.geometry)) + " fix " + std::to_string(sol.rank);
        const Ring outline(sol.outline_deg.begin(), sol.outline_deg.end());
        const std::vector<Ring> rings =
            outline.empty() ? std::vector<Ring>{} : Geographic_Polygons(outline);
        // A solution without an outline, or with one that has no area, gets no ellipse. Mixed
        // formats still write its point; in the others it leaves no feature.
        if (!rings.empty()) {
            // Forcing a polygon to a multipolygon consumes the old geometry and returns the new
            // one, so g has to be reassigned before add takes it over.
            OGRGeometryH g = Polygons_Geometry(rings);
            // one geometry type per layer where the format needs it
            if (!f.mixed && OGR_G_GetGeometryType(g) == wkbPolygon)
                g = OGR_G_ForceToMultiPolygon(g);
            add(g, sol, name + " ellipse");
        }
        if (f.mixed) {
            OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(pt, 0, std::remainder(sol.lon_deg, 360.0), sol.lat_deg);
            add(pt, sol, name);
        }
    }
    const Run_Context none;
    Finish(std::move(o), d, none);
}

}  // namespace gdop_outputs
