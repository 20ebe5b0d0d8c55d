// Rasters through GDAL: the map's bands gathered north-up in memory and
// copied by GDAL's own drivers (COG, netCDF, GPKG), whose file is then
// written through the reserved descriptor.
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"

namespace gdop_outputs {

std::vector<Map_Band> Map_Bands(const Map& m, const std::vector<Map_Band>& extra) {
    std::vector<Map_Band> b{
        {"gdop_m", std::string("GDOP, all error sources (") + Geometry_Name(m.geometry) + ")", "m",
         m.gdop_m.data()}};
    for (std::size_t k = 0; k < m.sources_m.size(); ++k)
        b.push_back({Source_Key(m.sources[k]),
                     std::string("GDOP, ") + Source_Label(m.sources[k]) + " alone", "m",
                     m.sources_m[k].data()});
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

namespace {

// Band values north-up (row 0 the northernmost), as T, filled on threads.
template <class T>
std::vector<T> North_Up(const double* v, int nLat, int nLon, int threads) {
    std::vector<T> out(static_cast<std::size_t>(nLat) * static_cast<std::size_t>(nLon));
    Parallel_Rows(nLat, threads, [&](int r) {
        const std::size_t w = static_cast<std::size_t>(nLon);
        const double* src = v + static_cast<std::size_t>(nLat - 1 - r) * w;
        T* dst = out.data() + static_cast<std::size_t>(r) * w;
        for (std::size_t j = 0; j < w; ++j)
            dst[j] = static_cast<T>(src[j]);
    });
    return out;
}

struct Dataset_Closer {
    void operator()(GDALDatasetH h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, Dataset_Closer>;

// A memory dataset over the given north-up bands (not copied).
Dataset Mem_Dataset(const Map& m, const std::vector<Map_Band>& bands,
                    const std::vector<void*>& data, GDALDataType type, const std::string& final) {
    GDALDriverH mem = GDALGetDriverByName("MEM");
    Dataset ds(GDALCreate(mem, "", m.n_lon, m.n_lat, 0, type, nullptr));
    if (!ds) throw Gdal_Error(final, "cannot set up the raster");
    for (std::size_t b = 0; b < data.size(); ++b) {
        char ptr[64] = {};  // CPLPrintPointer writes no terminating NUL
        CPLPrintPointer(ptr, data[b], sizeof ptr - 1);
        const std::string opt = std::string("DATAPOINTER=") + ptr;
        char* opts[] = {const_cast<char*>(opt.c_str()), nullptr};
        if (GDALAddBand(ds.get(), type, opts) != CE_None)
            throw Gdal_Error(final, "cannot set up the raster");
        GDALRasterBandH h = GDALGetRasterBand(ds.get(), static_cast<int>(b) + 1);
        GDALSetDescription(h, bands[b].name.c_str());
        GDALSetMetadataItem(h, "LONG_NAME", bands[b].long_name.c_str(), nullptr);
        GDALSetRasterUnitType(h, bands[b].unit.c_str());
        GDALSetRasterNoDataValue(h, std::numeric_limits<double>::quiet_NaN());
    }
    // The geotransform's origin is the north-western node itself: written
    // with AREA_OR_POINT=Point and GTIFF_POINT_GEO_IGNORE the tie point is
    // that node exactly as the library holds it, and readers place the
    // pixel's corner half a step away.
    const double step = m.area.step_deg;
    double gt[6] = {m.lon_deg.front(), step, 0.0, m.lat_deg.back(), 0.0, -step};
    GDALSetGeoTransform(ds.get(), gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    GDALSetSpatialRef(ds.get(), srs);
    OSRDestroySpatialReference(srs);
    GDALSetMetadataItem(ds.get(), "AREA_OR_POINT", "Point", nullptr);
    GDALSetMetadataItem(ds.get(), "GEOMETRY", Geometry_Name(m.geometry), nullptr);
    GDALSetMetadataItem(ds.get(), "TIFFTAG_SOFTWARE", "gdop " GDOP_VERSION, nullptr);
    return ds;
}

// Whether some node has no value (outside visibility, or no fix).
bool Has_Gaps(const Map& m) {
    for (gdop::Node_Status st : m.mask)
        if (st != gdop::Node_Status::kValue) return true;
    return false;
}

// The epoch of t as a GeoTIFF's dataset metadata (see Write_Map_Raster).
void Set_Time_Metadata(GDALDatasetH ds, const Result_Time& t) {
    if (!t.moving) return;
    if (t.cell_method.empty()) {
        GDALSetMetadataItem(ds, "TIME_UTC", gdop::Format_Utc_Time(t.utc_s).c_str(), nullptr);
        return;
    }
    GDALSetMetadataItem(ds, "TIME_START_UTC", gdop::Format_Utc_Time(t.utc_s).c_str(), nullptr);
    GDALSetMetadataItem(ds, "TIME_END_UTC", gdop::Format_Utc_Time(t.end_utc_s).c_str(), nullptr);
    GDALSetMetadataItem(ds, "EPOCHS", std::to_string(t.epochs).c_str(), nullptr);
    GDALSetMetadataItem(ds, "CELL_METHODS", ("time: " + t.cell_method).c_str(), nullptr);
}

// Status_Band -- the band `status` of m over values (filled here, laid as
// m.gdop_m): the engine's Node_Status values (0 a value, 1 not visible,
// 2 no fix), exact in any floating-point type. values must outlive the
// band.
Map_Band Status_Band(const Map& m, std::vector<double>& values, int threads) {
    values.resize(m.mask.size());
    Parallel_Rows(m.n_lat, threads, [&](int r) {
        const std::size_t w = static_cast<std::size_t>(m.n_lon);
        const std::size_t at = static_cast<std::size_t>(r) * w;
        for (std::size_t j = 0; j < w; ++j)
            values[at + j] = static_cast<double>(static_cast<unsigned>(m.mask[at + j]));
    });
    return {"status", "node status: 0 value, 1 not visible, 2 no fix", "1", values.data()};
}

// Add_Status_Band -- the last band, b (`status`), over data (north-up, of
// the value bands' type, since one GeoTIFF holds one sample type): what
// the mask cannot say, why a node has no value. Named and described, but
// with no unit or nodata of its own: the file's nodata (NaN) is never one
// of its values.
void Add_Status_Band(GDALDatasetH ds, const Map_Band& b, void* data, GDALDataType type,
                     const std::string& final) {
    char ptr[64] = {};  // CPLPrintPointer writes no terminating NUL
    CPLPrintPointer(ptr, data, sizeof ptr - 1);
    const std::string opt = std::string("DATAPOINTER=") + ptr;
    char* opts[] = {const_cast<char*>(opt.c_str()), nullptr};
    if (GDALAddBand(ds, type, opts) != CE_None) throw Gdal_Error(final, "cannot add the status");
    GDALRasterBandH h = GDALGetRasterBand(ds, GDALGetRasterCount(ds));
    GDALSetDescription(h, b.name.c_str());
    GDALSetMetadataItem(h, "LONG_NAME", b.long_name.c_str(), nullptr);
}

// The geotransform of a pixel-is-area format: the corner half a step
// north-west of the first node.
void Set_Area_Transform(GDALDatasetH ds, const Map& m) {
    const double step = m.area.step_deg;
    double gt[6] = {m.lon_deg.front() - 0.5 * step, step, 0.0,
                    m.lat_deg.back() + 0.5 * step,  0.0,  -step};
    GDALSetGeoTransform(ds, gt);
}

struct Options {
    std::vector<std::string> items;
    std::vector<char*> Pointers() {
        std::vector<char*> p;
        for (std::string& s : items)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    }
};

// Copy src by driver to path; false when the stop flag ended it.
bool Copy(GDALDatasetH src, const char* driver, const std::string& path, Options o,
          const Run_Context& ctx, const std::string& final) {
    GDALDriverH drv = GDALGetDriverByName(driver);
    if (!drv) throw Output_Error(final + ": GDAL has no " + driver + " driver");
    std::vector<char*> p = o.Pointers();
    Dataset out(GDALCreateCopy(drv, path.c_str(), src, FALSE, p.data(), Stop_Progress,
                               const_cast<Run_Context*>(&ctx)));
    if (ctx.Cancelled()) return false;
    if (!out) throw Gdal_Error(final, std::string("cannot write the ") + driver + " file");
    GDALFlushCache(out.get());
    return true;
}

// Handles of GDAL's multidimensional API, released on scope exit.
template <class H, void (*Release)(H)>
struct Md {
    H h;
    explicit Md(H handle) : h(handle) {}
    ~Md() {
        if (h) Release(h);
    }
    Md(const Md&) = delete;
    Md& operator=(const Md&) = delete;
};
using Md_Group = Md<GDALGroupH, GDALGroupRelease>;
using Md_Dim = Md<GDALDimensionH, GDALDimensionRelease>;
using Md_Array = Md<GDALMDArrayH, GDALMDArrayRelease>;
using Md_Attr = Md<GDALAttributeH, GDALAttributeRelease>;
using Md_Type = Md<GDALExtendedDataTypeH, GDALExtendedDataTypeRelease>;

// A text attribute of a group (array null) or of an array.
void Put_Text(GDALGroupH group, GDALMDArrayH array, const char* key, const std::string& value,
              const std::string& final) {
    const Md_Type text(GDALExtendedDataTypeCreateString(0));
    const Md_Attr a(array ? GDALMDArrayCreateAttribute(array, key, 0, nullptr, text.h, nullptr)
                          : GDALGroupCreateAttribute(group, key, 0, nullptr, text.h, nullptr));
    if (!a.h || !GDALAttributeWriteString(a.h, value.c_str()))
        throw Gdal_Error(final, std::string("cannot write the attribute ") + key);
}

// Put_Time -- the CF scalar coordinate `time` of t (s since 1970-01-01
// UTC), for a window its first epoch with bounds time_bnds(nv) over the
// window.
void Put_Time(GDALGroupH root, const Result_Time& t, const std::string& final) {
    const Md_Type f64(GDALExtendedDataTypeCreate(GDT_Float64));
    const Md_Array v(GDALGroupCreateMDArray(root, "time", 0, nullptr, f64.h, nullptr));
    if (!v.h) throw Gdal_Error(final, "cannot add the time");
    Put_Text(nullptr, v.h, "standard_name", "time", final);
    Put_Text(nullptr, v.h, "long_name", "UTC time of the satellites' states", final);
    Put_Text(nullptr, v.h, "units", "seconds since 1970-01-01 00:00:00", final);
    Put_Text(nullptr, v.h, "calendar", "standard", final);
    Put_Text(nullptr, v.h, "axis", "T", final);
    if (!GDALMDArrayWrite(v.h, nullptr, nullptr, nullptr, nullptr, f64.h, &t.utc_s, nullptr, 0))
        throw Gdal_Error(final, "cannot write the time");
    if (t.cell_method.empty()) return;
    Put_Text(nullptr, v.h, "bounds", "time_bnds", final);
    const Md_Dim nv(GDALGroupCreateDimension(root, "nv", nullptr, nullptr, 2, nullptr));
    GDALDimensionH dim = nv.h;
    const Md_Array b(GDALGroupCreateMDArray(root, "time_bnds", 1, &dim, f64.h, nullptr));
    const double bounds[2] = {t.utc_s, t.end_utc_s};
    const GUInt64 start = 0;
    const std::size_t count = 2;
    if (!nv.h || !b.h ||
        !GDALMDArrayWrite(b.h, &start, &count, nullptr, nullptr, f64.h, bounds, nullptr, 0))
        throw Gdal_Error(final, "cannot write the time bounds");
}

// Put_Time_Of -- a variable's tie to the time coordinate, and for a window
// how gdop_m came from its epochs (cell_methods).
void Put_Time_Of(GDALMDArrayH v, const Map_Band& b, const Result_Time& t,
                 const std::string& final) {
    if (!t.moving) return;
    Put_Text(nullptr, v, "coordinates", "time", final);
    if (!t.cell_method.empty() && b.name == "gdop_m")
        Put_Text(nullptr, v, "cell_methods", "time: " + t.cell_method, final);
}

// Put_Status -- the variable `status` on grid: the engine's Node_Status
// per node as bytes in the library's order, with CF's flags.
void Put_Status(GDALGroupH root, GDALDimensionH* grid, const Map& m, const Result_Time& t,
                OGRSpatialReferenceH srs, const std::string& final) {
    const Md_Type u8(GDALExtendedDataTypeCreate(GDT_Byte));
    const Md_Array v(GDALGroupCreateMDArray(root, "status", 2, grid, u8.h, nullptr));
    if (!v.h) throw Gdal_Error(final, "cannot add the variable status");
    Put_Text(nullptr, v.h, "long_name", "why a node has no value", final);
    Put_Text(nullptr, v.h, "flag_meanings", "value not_visible no_fix", final);
    const GUInt64 three = 3;
    const Md_Attr flags(GDALMDArrayCreateAttribute(v.h, "flag_values", 1, &three, u8.h, nullptr));
    const GByte values[3] = {0, 1, 2};
    if (!flags.h || !GDALAttributeWriteRaw(flags.h, values, sizeof values))
        throw Gdal_Error(final, "cannot write the status' flags");
    const Map_Band band{"status", "", "", nullptr};
    Put_Time_Of(v.h, band, t, final);
    GDALMDArraySetSpatialRef(v.h, srs);
    static_assert(sizeof(gdop::Node_Status) == 1, "the status is written as bytes");
    const GUInt64 origin[2] = {0, 0};
    const std::size_t size[2] = {m.lat_deg.size(), m.lon_deg.size()};
    if (!GDALMDArrayWrite(v.h, origin, size, nullptr, nullptr, u8.h, m.mask.data(), nullptr, 0))
        throw Gdal_Error(final, "cannot write the variable status");
}

// Put_Axes -- the CF axes lat and lon of m (the library's node positions,
// latitude ascending) as dimensions with their coordinate variables.
std::vector<std::unique_ptr<Md_Dim>> Put_Axes(GDALGroupH root, const Map& m,
                                              const std::string& final) {
    const Md_Type f64(GDALExtendedDataTypeCreate(GDT_Float64));
    struct Axis {
        const char* name;
        const char* type;
        const char* standard_name;
        const char* units;
        const std::vector<double>& values;
    };
    const Axis axes[] = {
        {"lat", GDAL_DIM_TYPE_HORIZONTAL_Y, "latitude", "degrees_north", m.lat_deg},
        {"lon", GDAL_DIM_TYPE_HORIZONTAL_X, "longitude", "degrees_east", m.lon_deg}};
    std::vector<std::unique_ptr<Md_Dim>> dims;
    for (const Axis& a : axes) {
        dims.push_back(std::make_unique<Md_Dim>(
            GDALGroupCreateDimension(root, a.name, a.type, nullptr, a.values.size(), nullptr)));
        GDALDimensionH dim = dims.back()->h;
        const Md_Array v(GDALGroupCreateMDArray(root, a.name, 1, &dim, f64.h, nullptr));
        if (!dim || !v.h) throw Gdal_Error(final, "cannot write the axes");
        Put_Text(nullptr, v.h, "standard_name", a.standard_name, final);
        Put_Text(nullptr, v.h, "units", a.units, final);
        const GUInt64 start = 0;
        const std::size_t count = a.values.size();
        if (!GDALMDArrayWrite(v.h, &start, &count, nullptr, nullptr, f64.h, a.values.data(),
                              nullptr, 0))
            throw Gdal_Error(final, "cannot write the axes");
    }
    return dims;
}

// Write_NetCdf -- the bands as NetCDF-4 variables on CF latitude and
// longitude axes (the nodes exactly as the library holds them), in the
// library's order (latitude ascending). Through the multidimensional API,
// since the classic copy appends the band number to each variable's name
// when there are several. Returns false when the stop flag ended it.
bool Write_NetCdf(const std::string& path, const Scenario& s, const Map& m,
                  const std::vector<Map_Band>& bands, bool status, bool float64,
                  const Run_Context& ctx, const std::string& final) {
    GDALDriverH drv = GDALGetDriverByName("netCDF");
    if (!drv) throw Output_Error(final + ": GDAL has no netCDF driver");
    const char* opts[] = {"FORMAT=NC4", nullptr};
    Dataset ds(GDALCreateMultiDimensional(drv, path.c_str(), nullptr, opts));
    if (!ds) throw Gdal_Error(final, "cannot create the netCDF file");
    const Md_Group root(GDALDatasetGetRootGroup(ds.get()));
    Put_Text(root.h, nullptr, "Conventions", "CF-1.8", final);
    Put_Text(root.h, nullptr, "source", "gdop " GDOP_VERSION, final);
    Put_Text(root.h, nullptr, "geometry", Geometry_Name(m.geometry), final);
    if (!s.name.empty()) Put_Text(root.h, nullptr, "title", Printable(s.name), final);
    const Md_Type f64(GDALExtendedDataTypeCreate(GDT_Float64));
    const Md_Type f32(GDALExtendedDataTypeCreate(GDT_Float32));
    std::vector<std::unique_ptr<Md_Dim>> dims = Put_Axes(root.h, m, final);
    GDALDimensionH grid[] = {dims[0]->h, dims[1]->h};
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    // Chunks of 512 x 512 nodes (as the COG's tiles; at most the grid),
    // a third smaller deflated than rows.
    constexpr int kChunk = 512;
    const std::string chunk = "BLOCKSIZE=" + std::to_string(std::min(kChunk, m.n_lat)) + "," +
                              std::to_string(std::min(kChunk, m.n_lon));
    const char* var_opts[] = {"COMPRESS=DEFLATE", "ZLEVEL=6", chunk.c_str(), nullptr};
    try {
        for (const Map_Band& b : bands) {
            if (ctx.Cancelled()) break;
            const Md_Array v(GDALGroupCreateMDArray(root.h, b.name.c_str(), 2, grid,
                                                    float64 ? f64.h : f32.h, var_opts));
            if (!v.h) throw Gdal_Error(final, "cannot add the variable " + b.name);
            GDALMDArraySetNoDataValueAsDouble(v.h, std::numeric_limits<double>::quiet_NaN());
            Put_Text(nullptr, v.h, "long_name", b.long_name, final);
            Put_Text(nullptr, v.h, "units", b.unit, final);
            Put_Time_Of(v.h, b, ctx.time, final);
            GDALMDArraySetSpatialRef(v.h, srs);
            // A chunk's rows at a time, polling the stop flag between
            // them, and in the variable's own type: given doubles for a
            // float32 variable, GDAL's netCDF writer converts value by
            // value, 20 times slower. float32 is the library's double
            // rounded to nearest.
            const std::size_t w = m.lon_deg.size();
            std::vector<float> values32(float64 ? 0 : static_cast<std::size_t>(kChunk) * w);
            for (int r0 = 0; r0 < m.n_lat && !ctx.Cancelled(); r0 += kChunk) {
                const int rows = std::min(kChunk, m.n_lat - r0);
                const double* src = b.values + static_cast<std::size_t>(r0) * w;
                if (!float64)
                    Parallel_Rows(rows, ctx.threads, [&](int r) {
                        const std::size_t at = static_cast<std::size_t>(r) * w;
                        for (std::size_t j = 0; j < w; ++j)
                            values32[at + j] = static_cast<float>(src[at + j]);
                    });
                const GUInt64 start[2] = {static_cast<GUInt64>(r0), 0};
                const std::size_t count[2] = {static_cast<std::size_t>(rows), w};
                if (!GDALMDArrayWrite(v.h, start, count, nullptr, nullptr, float64 ? f64.h : f32.h,
                                      float64 ? static_cast<const void*>(src) : values32.data(),
                                      nullptr, 0))
                    throw Gdal_Error(final, "cannot write the variable " + b.name);
            }
        }
        if (status && !ctx.Cancelled()) Put_Status(root.h, grid, m, ctx.time, srs, final);
        if (ctx.time.moving) Put_Time(root.h, ctx.time, final);
    } catch (...) {
        OSRDestroySpatialReference(srs);
        throw;
    }
    OSRDestroySpatialReference(srs);
    if (ctx.Cancelled()) return false;
    dims.clear();
    GDALDatasetH h = ds.release();
    CPLErrorReset();
    GDALClose(h);
    if (CPLGetLastErrorType() >= CE_Failure)
        throw Gdal_Error(final, "cannot write the netCDF file");
    return true;
}

// The GeoPackage coverages' null value: no GDOP is negative.
constexpr double kGpkgNull = -9999.0;

// SQL text of s as a quoted literal.
std::string Sql_Text(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// Name_Coverage -- the coverage of band b described as its band (GDAL
// reads field_name as the band's description, uom as its unit): GDAL
// itself writes "Height" and no unit.
void Name_Coverage(GDALDatasetH ds, const Map_Band& b, const std::string& final) {
    const std::string sql =
        "UPDATE gpkg_2d_gridded_coverage_ancillary SET field_name = " + Sql_Text(b.name) +
        ", quantity_definition = " + Sql_Text(b.long_name) + ", uom = " + Sql_Text(b.unit) +
        " WHERE tile_matrix_set_name = " + Sql_Text(b.name);
    CPLErrorReset();
    OGRLayerH r = GDALDatasetExecuteSQL(ds, sql.c_str(), nullptr, nullptr);
    if (r) GDALDatasetReleaseResultSet(ds, r);
    if (CPLGetLastErrorType() >= CE_Failure)
        throw Gdal_Error(final, "cannot describe the coverage " + b.name);
}

}  // namespace

void Write_Map_Raster(const Destination& d, const Scenario& s, const Map& m,
                      const Raster_Options& o, const Run_Context& ctx,
                      const std::vector<Map_Band>& extra) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    std::vector<Map_Band> bands = Map_Bands(m, extra);
    if (!o.value_name.empty()) bands.front().name = o.value_name;
    if (!o.value_long_name.empty()) bands.front().long_name = o.value_long_name;
    if (o.format == Raster_Format::kGpkg && o.float64)
        throw Output_Error(d.final +
                           ": GeoPackage rasters hold at most float32; drop --float64 "
                           "or write .tif");
    bool float64 = o.float64;
    for (const Map_Band& b : bands)
        float64 = float64 || b.needs_float64;
    // Where some node has no value, a last band `status` says why.
    std::vector<double> status_values;
    std::vector<Map_Band> all = bands;
    const bool gaps = m.mask.size() == m.gdop_m.size() && Has_Gaps(m);
    if (o.format == Raster_Format::kNetCdf) {
        // netCDF writes through its own library, to a name: a private
        // directory only this process can enter.
        const Private_Dir dir(d.final);
        const std::string path = dir.Path("map.nc");
        if (Write_NetCdf(path, s, m, all, gaps, float64, ctx, d.final))
            Copy_File_To_Fd(path, d.fd, d.final, ctx);
        return;
    }
    if (gaps) all.push_back(Status_Band(m, status_values, ctx.threads));
    // The bands north-up in the type written: float32 (rounded to nearest)
    // or float64 (the library's bits); the status last.
    std::vector<std::vector<float>> f32;
    std::vector<std::vector<double>> f64;
    std::vector<void*> data;
    for (const Map_Band& b : all) {
        if (float64) {
            f64.push_back(North_Up<double>(b.values, m.n_lat, m.n_lon, ctx.threads));
            data.push_back(f64.back().data());
        } else {
            f32.push_back(North_Up<float>(b.values, m.n_lat, m.n_lon, ctx.threads));
            data.push_back(f32.back().data());
        }
        if (ctx.Cancelled()) return;
    }
    const GDALDataType type = float64 ? GDT_Float64 : GDT_Float32;
    const std::string threads = std::to_string(std::max(1, ctx.threads));

    if (o.format == Raster_Format::kCog) {
        const std::vector<void*> values(data.begin(), data.begin() + bands.size());
        Dataset ds = Mem_Dataset(m, bands, values, type, d.final);
        Set_Time_Metadata(ds.get(), ctx.time);
        if (gaps) Add_Status_Band(ds.get(), all.back(), data.back(), type, d.final);
        const Mem_Dir dir;
        const std::string path = dir.Path("map.tif");
        Options opts{{"COMPRESS=DEFLATE", "PREDICTOR=YES", "BLOCKSIZE=512",
                      "OVERVIEW_RESAMPLING=AVERAGE", "BIGTIFF=IF_SAFER", "NUM_THREADS=" + threads}};
        CPLSetThreadLocalConfigOption("GTIFF_POINT_GEO_IGNORE", "TRUE");
        bool done = false;
        try {
            done = Copy(ds.get(), "COG", path, opts, ctx, d.final);
        } catch (...) {
            CPLSetThreadLocalConfigOption("GTIFF_POINT_GEO_IGNORE", nullptr);
            throw;
        }
        CPLSetThreadLocalConfigOption("GTIFF_POINT_GEO_IGNORE", nullptr);
        if (!done) return;
        Copy_To_Fd(path, d.fd, d.final, ctx);
        for (const Sidecar& side : d.sidecars)
            if (side.ext == ".qml" && o.style) Write_Qgis_Style(side.fd, d.final, *o.style);
        return;
    }
}

void Write_Map_GeoPackage(const Destination& d, const Map& m, const Colour_Scale* contours,
                          bool filled, const Run_Context& ctx, const std::vector<Map_Band>& extra) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const std::vector<Map_Band> bands = Map_Bands(m, extra);
    for (const Map_Band& b : bands)
        if (b.needs_float64)
            throw Output_Error(d.final + ": the band " + b.name +
                               " needs float64, and GeoPackage rasters hold at most float32; "
                               "write .tif or .nc");
    // One single-band gridded coverage table (float32) per quantity.
    const Mem_Dir dir;
    const std::string path = dir.Path("map.gpkg");
    for (std::size_t b = 0; b < bands.size(); ++b) {
        std::vector<float> values = North_Up<float>(bands[b].values, m.n_lat, m.n_lon, ctx.threads);
        Dataset ds = Mem_Dataset(m, {bands[b]}, {values.data()}, GDT_Float32, d.final);
        // The coverage's geotransform is the pixels' corners; its cells are
        // the nodes (grid-value-is-center, as the GeoTIFF's Point). NaN
        // cannot be its null value: kGpkgNull is declared, so that tiles
        // never written (all without a value) read as no value, not 0 m;
        // the tiles written keep their NaN.
        Set_Area_Transform(ds.get(), m);
        GDALSetRasterNoDataValue(GDALGetRasterBand(ds.get(), 1), kGpkgNull);
        Options opts{{"TILE_FORMAT=TIFF", "RASTER_TABLE=" + bands[b].name,
                      "RASTER_IDENTIFIER=" + bands[b].name,
                      "RASTER_DESCRIPTION=" + bands[b].long_name + ", " + bands[b].unit}};
        if (b > 0) opts.items.push_back("APPEND_SUBDATASET=YES");
        if (!Copy(ds.get(), "GPKG", path, opts, ctx, d.final)) return;
    }
    {
        Dataset ds(
            GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        if (!ds) throw Gdal_Error(d.final, "cannot reopen the GeoPackage");
        for (const Map_Band& b : bands)
            Name_Coverage(ds.get(), b, d.final);
        if (contours && !Add_Contours(ds.get(), d.final, m, *contours, filled, ctx)) return;
    }
    Copy_To_Fd(path, d.fd, d.final, ctx);
}

}  // namespace gdop_outputs
