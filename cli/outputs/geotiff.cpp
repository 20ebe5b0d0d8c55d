// GeoTIFF: one float64 band of GDOP (m) per quantity, EPSG:4326, north-up,
// each node a pixel centre (PixelIsPoint) at its longitude and latitude,
// NaN declared as nodata (GDAL_NODATA) and bands named (GDAL_METADATA).
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outputs/outputs.h"

namespace gdop_cli {

namespace {

constexpr ttag_t kGdalMetadata = 42112;
constexpr ttag_t kGdalNodata = 42113;

char kMetadataName[] = "GDALMetadata";
char kNodataName[] = "GDALNoDataValue";

// libtiff rejects tags it does not know, so both are described here: ASCII, of variable length,
// and set from a null-terminated string without a count argument.
const TIFFFieldInfo kGdalFields[] = {
    {kGdalMetadata, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kMetadataName},
    {kGdalNodata, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNodataName},
};

// Builds the XML that names the bands. Entry 0 is the total and entry k + 1 is source k, which
// must stay the order in which Write_Map_GeoTIFF writes its bands; sample numbers count from 0.
std::string Band_Metadata(const Scenario& s, const Map& m) {
    std::vector<std::string> names{"gdop_m"};
    std::vector<std::string> texts{std::string("GDOP, all error sources (") +
                                   Geometry_Name(s.geometry) + ")"};
    for (std::size_t k = 0; k < m.sources_m.size(); ++k) {
        names.push_back(Source_Key(static_cast<Source>(k)));
        texts.push_back(std::string("GDOP, ") + Source_Label(static_cast<Source>(k)) + " alone");
    }
    std::string x = "<GDALMetadata>\n";
    x += std::string("  <Item name=\"GEOMETRY\">") + Geometry_Name(s.geometry) + "</Item>\n";
    for (std::size_t b = 0; b < names.size(); ++b) {
        const std::string n = std::to_string(b);
        x += "  <Item name=\"DESCRIPTION\" sample=\"" + n + "\" role=\"description\">" + names[b] +
             "</Item>\n";
        x += "  <Item name=\"LONG_NAME\" sample=\"" + n + "\">" + texts[b] + "</Item>\n";
        x += "  <Item name=\"UNITTYPE\" sample=\"" + n + "\" role=\"unittype\">m</Item>\n";
    }
    return x + "</GDALMetadata>";
}

struct Tiff_Closer {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};

}  // namespace

// Sets all tags and GeoTIFF keys first, then writes the pixels band by band. Needs s.area to be
// set and the map's axes to be non-empty.
void Write_Map_GeoTIFF(const std::string& path, const Scenario& s, const Map& m) {
    const std::uint16_t bands = static_cast<std::uint16_t>(1 + m.sources_m.size());
    // Size before compression, computed in double so that it cannot overflow int. 20000 by 20000
    // nodes in 2 bands give 6.4e9 and so BigTIFF; one band gives 3.2e9 and stays classic. The
    // limit of 3.9e9 leaves room below 4 GiB for tags and strip tables.
    const double bytes = 8.0 * m.n_lat * m.n_lon * bands;
    // Classic TIFF addresses 4 GiB; larger maps need BigTIFF.
    std::unique_ptr<TIFF, Tiff_Closer> tif(XTIFFOpen(path.c_str(), bytes > 3.9e9 ? "w8" : "w"));
    if (!tif) throw Output_Error(path + ": cannot open for writing as TIFF");
    TIFF* t = tif.get();
    // Must come before the two GDAL tags are set; the count has to match the length of
    // kGdalFields.
    TIFFMergeFieldInfo(t, kGdalFields, 2);

    const std::uint32_t width = static_cast<std::uint32_t>(m.n_lon);
    const std::uint32_t height = static_cast<std::uint32_t>(m.n_lat);
    // Aims at strips of about 64 KiB: 1000 columns give 65536 / 8000 = 8 rows. Above 8192 columns
    // the division gives 0, and the outer max raises it to 1.
    const std::uint32_t rowsPerStrip =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(65536 / (8 * std::max(1, m.n_lon))));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 64);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bands);
    // Each band gets strips of its own, which lets the loop below finish one band before it starts
    // the next.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (bands > 1) {  // bands after the first are data, not colour
        std::vector<std::uint16_t> extra(bands - 1u, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(bands - 1u), extra.data());
    }
    // The predictor and the deflate level belong to the codec, so libtiff accepts them only once
    // the compression is set.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);  // fast: most of the gain, a fraction of the time
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(t, kGdalNodata, "nan");
    const std::string meta = Band_Metadata(s, m);
    TIFFSetField(t, kGdalMetadata, meta.c_str());
    TIFFSetField(t, TIFFTAG_SOFTWARE, "gdop " GDOP_VERSION);

    // Row 0 of the file is the northernmost row of the map, so the tie
    // point is the node at the minimum longitude and the maximum latitude,
    // both exactly as the library's axes hold them.
    const double step = s.area->step_deg;
    // Ties pixel (0, 0) to its longitude and latitude. lat_deg ascends, so back() is the northern
    // edge.
    double tie[6] = {0.0, 0.0, 0.0, m.lon_deg.front(), m.lat_deg.back(), 0.0};
    // Both steps are positive although latitude falls as rows go down; GeoTIFF implies that sign.
    // With a top latitude of 42 and a step of 1, row 2 lies at 40.
    double scale[3] = {step, step, 0.0};
    TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale);

    GTIF* g = GTIFNew(t);
    if (!g) throw Output_Error(path + ": cannot set up the GeoTIFF keys");
    GTIFKeySet(g, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelGeographic);
    GTIFKeySet(g, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsPoint);
    GTIFKeySet(g, GeographicTypeGeoKey, TYPE_SHORT, 1, GCS_WGS_84);
    GTIFKeySet(g, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
    GTIFKeySet(g, GTCitationGeoKey, TYPE_ASCII, 0, "WGS 84");
    // Turns the collected keys into tags of t, so it has to come before GTIFFree and before the
    // file is closed.
    GTIFWriteKeys(g);
    GTIFFree(g);

    std::vector<double> line(static_cast<std::size_t>(m.n_lon));
    for (std::uint16_t b = 0; b < bands; ++b) {
        const Values& v = b == 0 ? m.gdop_m : m.sources_m[b - 1u];
        for (std::uint32_t r = 0; r < height; ++r) {
            // With a height of 3, file rows 0, 1 and 2 take map rows 2, 1 and 0.
            const std::size_t row = static_cast<std::size_t>(height - 1 - r);  // north-up
            // libtiff takes a writable buffer and may change it while encoding, so it is given a
            // copy and the map stays intact.
            std::copy(v.begin() + row * width, v.begin() + (row + 1) * width, line.begin());
            if (TIFFWriteScanline(t, line.data(), r, b) < 0)
                throw Output_Error(path + ": write failed");
        }
    }
    // XTIFFClose returns nothing, so late write errors have to be caught by flushing first. If
    // this throws, tif still closes the file.
    if (!TIFFFlush(t)) throw Output_Error(path + ": write failed");
    TIFF* raw = tif.release();
    XTIFFClose(raw);
}

}  // namespace gdop_cli
