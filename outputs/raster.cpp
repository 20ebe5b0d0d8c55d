// Rasters through GDAL: the map's bands gathered north-up in memory and
// copied by GDAL's own drivers (COG, netCDF, GPKG), whose file is then
// written through the reserved descriptor.
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"

namespace gdop_cli {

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
        char ptr[64];
        CPLPrintPointer(ptr, data[b], sizeof ptr);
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

// A per-dataset mask from the engine's node status: 255 where a node has
// a value, 0 where it has none, north-up.
void Add_Mask(GDALDatasetH ds, const Map& m, int threads, const std::string& final) {
    if (GDALCreateDatasetMaskBand(ds, GMF_PER_DATASET) != CE_None)
        throw Gdal_Error(final, "cannot add the mask");
    std::vector<GByte> mask(m.mask.size());
    Parallel_Rows(m.n_lat, threads, [&](int r) {
        const std::size_t w = static_cast<std::size_t>(m.n_lon);
        const gdop::Node_Status* src =
            m.mask.data() + static_cast<std::size_t>(m.n_lat - 1 - r) * w;
        GByte* dst = mask.data() + static_cast<std::size_t>(r) * w;
        for (std::size_t j = 0; j < w; ++j)
            dst[j] = src[j] == gdop::Node_Status::kValue ? 255 : 0;
    });
    GDALRasterBandH band = GDALGetMaskBand(GDALGetRasterBand(ds, 1));
    if (GDALRasterIO(band, GF_Write, 0, 0, m.n_lon, m.n_lat, mask.data(), m.n_lon, m.n_lat,
                     GDT_Byte, 0, 0) != CE_None)
        throw Gdal_Error(final, "cannot write the mask");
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
    char ptr[64];
    CPLPrintPointer(ptr, data, sizeof ptr);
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

// Write_NetCdf -- the bands as NetCDF-4 variables on CF latitude and
// longitude axes (the nodes exactly as the library holds them), in the
// library's order (latitude ascending). Through the multidimensional API,
// since the classic copy appends the band number to each variable's name
// when there are several. Returns false when the stop flag ended it.
bool Write_NetCdf(const std::string& path, const Scenario& s, const Map& m,
                  const std::vector<Map_Band>& bands, bool float64, const Run_Context& ctx,
                  const std::string& final) {
    GDALDriverH drv = GDALGetDriverByName("netCDF");
    if (!drv) throw Output_Error(final + ": GDAL has no netCDF driver");
    const char* opts[] = {"FORMAT=NC4", nullptr};
    Dataset ds(GDALCreateMultiDimensional(drv, path.c_str(), nullptr, opts));
    if (!ds) throw Gdal_Error(final, "cannot create the netCDF file");
    const Md_Group root(GDALDatasetGetRootGroup(ds.get()));
    Put_Text(root.h, nullptr, "Conventions", "CF-1.6", final);
    Put_Text(root.h, nullptr, "source", "gdop " GDOP_VERSION, final);
    Put_Text(root.h, nullptr, "geometry", Geometry_Name(m.geometry), final);
    if (!s.name.empty()) Put_Text(root.h, nullptr, "title", Printable(s.name), final);
    const Md_Type f64(GDALExtendedDataTypeCreate(GDT_Float64));
    const Md_Type f32(GDALExtendedDataTypeCreate(GDT_Float32));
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
            GDALGroupCreateDimension(root.h, a.name, a.type, nullptr, a.values.size(), nullptr)));
        GDALDimensionH dim = dims.back()->h;
        const Md_Array v(GDALGroupCreateMDArray(root.h, a.name, 1, &dim, f64.h, nullptr));
        if (!dim || !v.h) throw Gdal_Error(final, "cannot write the axes");
        Put_Text(nullptr, v.h, "standard_name", a.standard_name, final);
        Put_Text(nullptr, v.h, "units", a.units, final);
        const GUInt64 start = 0;
        const std::size_t count = a.values.size();
        if (!GDALMDArrayWrite(v.h, &start, &count, nullptr, nullptr, f64.h, a.values.data(),
                              nullptr, 0))
            throw Gdal_Error(final, "cannot write the axes");
    }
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

}  // namespace

void Write_Map_Raster(const Destination& d, const Scenario& s, const Map& m,
                      const Raster_Options& o, const Run_Context& ctx,
                      const std::vector<Map_Band>& extra) {
    Gdal_Init();
    const Gdal_Quiet quiet;
    const std::vector<Map_Band> bands = Map_Bands(m, extra);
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
    if (gaps) all.push_back(Status_Band(m, status_values, ctx.threads));
    if (o.format == Raster_Format::kNetCdf) {
        // netCDF writes through its own library, to a name: a private
        // directory only this process can enter.
        const Private_Dir dir(d.final);
        const std::string path = dir.Path("map.nc");
        if (Write_NetCdf(path, s, m, all, float64, ctx, d.final))
            Copy_File_To_Fd(path, d.fd, d.final, ctx);
        return;
    }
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
        if (gaps) {
            Add_Status_Band(ds.get(), all.back(), data.back(), type, d.final);
            Add_Mask(ds.get(), m, ctx.threads, d.final);
        }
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
        if (done) Copy_To_Fd(path, d.fd, d.final, ctx);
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
        Set_Area_Transform(ds.get(), m);
        GDALSetMetadataItem(ds.get(), "AREA_OR_POINT", "Area", nullptr);
        Options opts{{"TILE_FORMAT=TIFF", "RASTER_TABLE=" + bands[b].name,
                      "RASTER_IDENTIFIER=" + bands[b].name,
                      "RASTER_DESCRIPTION=" + bands[b].long_name + ", " + bands[b].unit}};
        if (b > 0) opts.items.push_back("APPEND_SUBDATASET=YES");
        if (!Copy(ds.get(), "GPKG", path, opts, ctx, d.final)) return;
    }
    if (contours) {
        Dataset ds(
            GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        if (!ds) throw Gdal_Error(d.final, "cannot reopen the GeoPackage");
        if (!Add_Contours(ds.get(), d.final, m, *contours, filled, ctx)) return;
    }
    Copy_To_Fd(path, d.fd, d.final, ctx);
}

}  // namespace gdop_cli
