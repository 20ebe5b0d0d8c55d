// outputs -- the files a map, an ellipse or a timeline becomes: rasters (Cloud Optimized
// GeoTIFF, NetCDF, GeoPackage) and vectors (GeoJSON, KML, GeoPackage,
// Shapefile, FlatGeobuf) through GDAL/OGR, CSV text, and the PNG picture.
//
// Writers take the result: a Map says where its nodes are (area, step,
// axes), of which geometry, at which epoch and from which satellite
// states; an Ellipse gives its target. A writer that also takes the
// Scenario reads from it only what describes the scenario to people and
// that no result changes: its name (titles), the geometry's label, the
// error budget and carriers (captions), the stations' names and places and
// the satellites' names. Nothing about the grid, the time or where the
// satellites are is read back from the scenario.
//
// Every writer writes through the file descriptor of a temporary file that
// Pending_Outputs reserved beside the final name, never by reopening a
// name, and throws Output_Error naming the final path when it cannot
// write. Writers poll the stop flag at least every 0.1 s and then return
// early; the caller sees the flag and commits nothing.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <gdop/engine.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdop_outputs {

using gdop::Ellipse;
using gdop::Geometry;
using gdop::Geometry_Name;
using gdop::Input_Error;
using gdop::Map;
using gdop::Satellite;
using gdop::Scenario;
using gdop::Source;
using gdop::Source_Count;
using gdop::Source_Key;
using gdop::Source_Label;
using gdop::Station;
using gdop::Target;
using gdop::Values;

class Output_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Shortest decimal text that reads back as exactly v ("nan" for NaN).
std::string Number_Text(double v);

// ------------------------------------------------------------ destinations

// Temporary files beside their final names, committed as a set.
//
// Reserve refuses at once a final name that is a directory, not a regular
// file, one of the run's inputs (the scenario, an ephemeris: same device
// and inode, so hard links and other spellings of its name too), or the
// same file as an earlier reservation. The temporary file is created by mkstemps (O_EXCL, so a
// name planted there is never followed) and written only through its
// descriptor. Its name fits the file system's name limit, so any final
// name that fits does. Commit_All fsyncs every temporary file, checks
// every destination again, keeps a hard link to each file it will
// replace, renames all, and only then drops the old files; when a rename
// fails the earlier ones are undone, so either every output is in place
// or none changed.
class Pending_Outputs {
  public:
    // scenario: the input file never to be replaced (may be empty).
    explicit Pending_Outputs(const std::string& scenario = "");
    // inputs: the files never to be replaced, each with what it is for
    // messages ("the scenario file", "the ephemeris of satellite 'A'").
    struct Input {
        std::string path, what;
    };
    explicit Pending_Outputs(const std::vector<Input>& inputs);
    Pending_Outputs(const Pending_Outputs&) = delete;
    Pending_Outputs& operator=(const Pending_Outputs&) = delete;
    ~Pending_Outputs() { Remove_All(); }

    // Reserve -- create an empty temporary file beside final (mode 0666
    // less the umask) and return its index. Throws Output_Error.
    int Reserve(const std::string& final);
    int Fd(int k) const { return entries_[static_cast<std::size_t>(k)].fd; }
    const std::string& Final(int k) const { return entries_[static_cast<std::size_t>(k)].final; }
    const std::string& Temp(int k) const { return entries_[static_cast<std::size_t>(k)].temp; }
    // Commit_All -- put every output in place, or none. Throws Output_Error.
    void Commit_All();
    // Remove_All -- delete the temporary files not yet committed.
    void Remove_All() noexcept;

  private:
    struct Entry {
        std::string temp, final, backup;
        int fd = -1;
    };
    struct Protected {
        std::uint64_t dev = 0, ino = 0;
        std::string what;
    };
    void Undo(std::size_t renamed) noexcept;
    // Throws Output_Error when final (whose status is st) is an input.
    void Refuse_Input(const std::string& final, const struct stat& st) const;
    std::vector<Entry> entries_;
    std::vector<Protected> inputs_;
};

// Input_Files -- the files scenario s reads: the scenario file itself
// (s.path, when known) and each satellite's ephemeris.
std::vector<Pending_Outputs::Input> Input_Files(const Scenario& s);

// One destination as a writer sees it: the descriptor to write, the name
// for messages, and for a format of several files (Shapefile) the side
// files' descriptors by extension (".shx", ".dbf", ".prj", ".cpg").
struct Sidecar {
    std::string ext;
    int fd = -1;
};
struct Destination {
    int fd = -1;
    std::string final;
    std::vector<Sidecar> sidecars;
};

// When results hold. Fixed satellites: no time (moving false). Moving
// ones: one epoch (epochs 1), or a map reduced over a window of epochs
// from utc_s to end_utc_s by cell_method, in CF's words ("minimum",
// "maximum", "mean").
struct Result_Time {
    bool moving = false;
    double utc_s = 0.0;      // the epoch, or the window's first, UTC POSIX s
    double end_utc_s = 0.0;  // the window's last epoch (utc_s for one epoch)
    int epochs = 1;
    std::string cell_method;  // empty for one epoch
};

// What writers know of the run besides the results.
struct Run_Context {
    int threads = 1;                            // threads a writer may use
    const std::atomic<bool>* cancel = nullptr;  // stop flag, may be null
    Result_Time time;                           // the epoch the results hold
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// A plotting library may end the process on a fatal error; fn, when set,
// runs first (to remove temporary files). Set by the program, not thread-safe.
void Set_Fatal_Cleanup(void (*fn)());

// Lower-case extension of path with its dot (".tif"), or "".
std::string Lower_Extension(const std::string& path);

// ------------------------------------------------------------------ maps

enum class Raster_Format { kCog, kNetCdf, kGpkg };

// The raster format of a lower-case extension: .tif/.tiff (COG), .nc,
// .gpkg. Returns false for any other.
bool Raster_Format_Of(const std::string& ext, Raster_Format& f);

struct Colour_Scale;
struct Raster_Options {
    Raster_Format format = Raster_Format::kCog;
    bool float64 = false;  // every bit of the library; float32 otherwise
    // The picture's scale: a GeoTIFF's QGIS style (.qml, the destination's
    // side file) shades gdop_m in its levels and colours. Null: no style.
    const Colour_Scale* style = nullptr;
    // The first band's key and long name where its values are another
    // figure than the map's GDOP (gdop compare: best_gdop_m, the best
    // candidate's); empty: gdop_m and its own.
    std::string value_name, value_long_name;
};

// One band of a map raster, as every raster writer labels it: the key
// (GeoTIFF band description, NetCDF variable, GeoPackage table), what it
// holds, its unit, and its values laid as the map's gdop_m (row-major,
// southernmost row first), NaN where a node has none.
struct Map_Band {
    std::string name;       // "gdop_m", "argmin_utc"
    std::string long_name;  // "GDOP, all error sources (DTFO)"
    std::string unit;       // "m", "s since 1970-01-01T00:00:00Z"
    const double* values = nullptr;
    // Values a float32 would not keep (a POSIX time: its float32 step
    // near 2026 is 128 s): a raster holding this band is float64.
    bool needs_float64 = false;
};

// Map_Bands -- the bands of m: gdop_m, then each source's GDOP alone when
// m has them (by-source), all in metres; then extra, in its order.
std::vector<Map_Band> Map_Bands(const Map& m, const std::vector<Map_Band>& extra = {});

// Write_Map_Raster -- the map as a raster: the bands of Map_Bands(m,
// extra) (the first renamed as o says), each with its name, long name and
// unit, EPSG:4326,
// north-up, each node a pixel centre at its longitude and latitude
// exactly as the library holds them (AREA_OR_POINT=Point), NaN as nodata.
// Where some node has no value, the status says why: 0 a value, 1 not
// visible, 2 no fix (Node_Status). In the COG it is a last band `status`
// (of the value bands' type; NaN, the file's nodata, is never one of its
// values, so viewers show all three); in NetCDF a byte variable with CF's
// flag_values and flag_meanings. float32 unless o.float64 or a band needs
// float64 (GeoTIFF has one type for all bands; the NetCDF file keeps that
// rule). The epoch (ctx.time) of moving satellites: the COG's metadata
// TIME_UTC, or for a window TIME_START_UTC, TIME_END_UTC, EPOCHS and
// CELL_METHODS ("time: minimum"); in NetCDF a CF scalar coordinate `time`
// (s since 1970-01-01 UTC), for a window its first epoch with bounds
// time_bnds over the window and gdop_m's cell_methods. With o.style and a
// ".qml" side file, the COG's QGIS style (Write_Qgis_Style).
// The COG is tiled (512 x 512), DEFLATE-compressed with the
// floating-point predictor on ctx.threads threads, with overviews
// (average) down to one tile.
void Write_Map_Raster(const Destination& d, const Scenario& s, const Map& m,
                      const Raster_Options& o, const Run_Context& ctx,
                      const std::vector<Map_Band>& extra = {});

// Write_Map_CSV -- lat_deg,lon_deg,gdop_m[,sources]: one line per node in
// the library's order, numbers in the shortest text that reads back
// exactly ("nan" where there is no value). Axis values print the same
// way, so the CSV holds the library's exact node positions: a grid laid
// by repeated addition of a step such as 0.1 holds doubles like
// 60.000000000000355, and that is the position the value belongs to. The
// other outputs (the picture's axes, the summary) round for people.
// Rows are formatted on ctx.threads threads into large blocks written in
// order.
void Write_Map_CSV(const Destination& d, const Map& m, const Run_Context& ctx);

// Colour scale shared by the PNG, the contours and the summary, km.
struct Scale_Options {
    std::vector<double> levels_km;  // given levels (ascending, > 0), or empty
    double range_min_km = 0.0, range_max_km = 0.0;
    bool has_range = false;  // --range MIN MAX
    bool log = false;        // --log: a logarithmic scale
};
struct Colour_Scale {
    std::vector<double> levels_km;  // ascending boundaries of the shades
    bool log = false;
    bool capped = false;  // some value lies above the top level
};

// Write_Map_GeoPackage -- the map as a GeoPackage: one float32 gridded
// coverage table per band of Map_Bands(m, extra), and with contours
// also the layer "contours" as Write_Map_Contours writes it. A band that
// needs float64 is refused (Output_Error): a coverage holds at most
// float32.
void Write_Map_GeoPackage(const Destination& d, const Map& m, const Colour_Scale* contours,
                          bool filled, const Run_Context& ctx,
                          const std::vector<Map_Band>& extra = {});

// Write_Qgis_Style -- a QGIS layer style (.qml) for a map raster: band 1
// (gdop_m, m) in the picture's shades, one discrete class per shade of
// scale (its upper level, in m), values above the top level in the top
// shade as the picture caps them.
void Write_Qgis_Style(int fd, const std::string& name, const Colour_Scale& scale);

// Shade_Colour -- the picture's colour (red, green, blue, 0..255) at
// position 0 (the smallest values) to 1 (the largest) of its scale.
std::array<unsigned char, 3> Shade_Colour(double position);

// Class_Colour -- the colour (red, green, blue) of class c (1, 2, ...) in a
// categorical picture (Write_Class_PNG); ten colours, then again from the
// first.
std::array<unsigned char, 3> Class_Colour(int c);

// Colour_Levels -- the scale of the GDOP of m: the given levels, or levels
// over the range (--range, else the smallest value to the 95th
// percentile), logarithmic (1, 1.5, 2, 3, 5, 7 per decade) when the range
// spans more than a decade or with --log, else linear round steps.
Colour_Scale Colour_Levels(const Map& m, const Scale_Options& o);

// Write_Map_Contours -- GDOP contours of m at the scale's levels (km) by
// GDAL's contour algorithm, clipped to the nodes' extent: lines with the
// field level_km, or (filled) polygons between levels with min_km and
// max_km, named and with the schema's fields; in KML each placemark
// named and drawn in its level's colour of the picture. Vector format by
// the extension of d.final (.geojson, .json, .gpkg, .kml, .shp, .fgb).
void Write_Map_Contours(const Destination& d, const Map& m, const Colour_Scale& scale, bool filled,
                        const Run_Context& ctx);

// A point the map's picture marks: a station, or a satellite's sub-point
// (geodetic, on the model ellipsoid of gdop/earth.hpp), deg.
struct Map_Mark {
    std::string name;
    double lon_deg = 0.0, lat_deg = 0.0;
    bool station = false;
};

// Map_Marks -- what the picture of m marks: s's stations, then the
// sub-points of m.states (where the satellites are at the map's epoch),
// named after s's satellites; none for a map without states (one reduced
// over a window of a moving scenario).
std::vector<Map_Mark> Map_Marks(const Scenario& s, const Map& m);

// Map_Footer -- the line below a map's picture: its grid ("grid 3 × 5
// nodes, step 0.5°") and, when it marks moving satellites (an epoch and
// states), ",   satellites at <epoch>" (UTC, ISO 8601); a map over a
// window marks none and says no epoch.
std::string Map_Footer(const Map& m);

// Write_Map_PNG -- the picture (PLplot's cairo PNG driver) on scale,
// marking Map_Marks(s, m) and, when the satellites move, stating the
// epoch they are marked at; with world_fd >= 0 also its world file (.pgw:
// pixel size and the centre of the upper-left pixel, deg).
void Write_Map_PNG(const Destination& d, const Scenario& s, const Map& m, const Colour_Scale& scale,
                   int world_fd);
// Write_Class_PNG -- the picture of a map whose nodes each belong to a
// class: class_of[k] (laid as m.gdop_m) is 1 .. names.size(), or NaN where
// the node has none (white). Each class in its own colour (Class_Colour),
// nearest node, a legend naming the classes that hold some node (each with
// its share of the area, cos(latitude) weighted) and the others below it;
// m's GDOP contoured over the classes on scale's levels and labelled in km;
// s's stations marked (no satellites: a class may stand for other ones).
// legend is the line below the map saying what the classes and white are.
void Write_Class_PNG(const Destination& d, const Scenario& s, const Map& m, const double* class_of,
                     const std::vector<std::string>& names, const Colour_Scale& scale,
                     const std::string& legend);

// Whether PLplot's cairo PNG driver is installed.
bool Png_Available();

// Map_Summary -- the lines gdop map prints: nodes, the shares visible
// (the engine's mask) and with a fix, min / median / max GDOP, and the
// share of the visible area (nodes weighted by cos(latitude)) under each
// threshold (km).
std::string Map_Summary(const Map& m, const std::vector<double>& thresholds_km);

// Model_Summary -- the summaries' line naming the station-leg model, for
// the geometries that have station legs (none for 2DFO), and with [signal]
// the sigmas it gives, a difference's and a channel's.
std::string Model_Summary(const Scenario& s);

// -------------------------------------------------------------- timelines

// A timeline's rows and best and worst epochs, as the engine computes them.
using gdop::Target_Timeline;
using gdop::Timeline_Row;

// Write_Timeline_PNG -- for one target its GDOP, semi-major axis and each
// source's GDOP against UTC time; for several, each one's semi-major axis;
// best and worst epochs marked (PLplot).
// Written through fd (a duplicate of it); name for messages.
void Write_Timeline_PNG(int fd, const std::string& name, const Scenario& s,
                        const std::vector<Target_Timeline>& timelines);

// --------------------------------------------------------------- ellipses

// Whether a lower-case extension names a vector format (.geojson, .json,
// .kml, .gpkg, .shp, .fgb), and the side files an output of an extension
// has (Shapefile's; a GeoTIFF's QGIS style, .qml).
bool Is_Vector_Extension(const std::string& ext);
std::vector<std::string> Sidecar_Extensions(const std::string& ext);

// One turn of the library's trace (points 0..314), closed by point 0 again.
inline constexpr int kTurnPoints = 315;

// The vector schema of ellipses and contours, the same in every format and
// in the Python package's features. Every feature has
//   name      what it is ("GDOP 10 km", the scenario's name for an ellipse;
//             KML's placemark name)
//   kind      "ellipse", "target" or "contour"
//   system    the geometry, "2X1D", "DTFO" or "2DFO"
//   time_utc  the epoch (ISO 8601 UTC) of moving satellites, or the
//             window's first epoch of a reduced map; null for fixed ones
// an ellipse also probability, semi_major_m, semi_minor_m, sigma_major_m,
// sigma_minor_m, orientation_deg, gdop_m, cep50_m, share_noise,
// share_sat_pos[, share_sat_vel], target_lon_deg, target_lat_deg; a
// contour id and level_km, or (filled) min_km and max_km. No property is
// named "geometry" (GeoPandas' column of the shapes). Shapefile's dBase
// table holds names of at most ten characters: Schema_Short_Name gives
// them (name itself where it fits; the pointer lives as long as name).
const char* Schema_Short_Name(const std::string& name);

// Write_Ellipse_Vector -- the ellipse's outline (the engine's geodesic
// outline_deg when given, else one turn of the exports' trace) as one feature: a Polygon, or a
// MultiPolygon where it crosses the antimeridian, a polygon closed over
// the pole where it encloses one; counter-clockwise exterior rings, 7
// decimals in GeoJSON (RFC 7946). Its properties (the schema above) are
// fields in every format, ExtendedData in KML. Where the format takes
// mixed geometries (GeoJSON, KML) the target follows as a Point (kind
// "target"). Format by the extension of d.final; t the epoch.
void Write_Ellipse_Vector(const Destination& d, const Scenario& s, const Ellipse& e,
                          const Result_Time& t = {});

// Write_Ellipse_CSV -- lon_deg,lat_deg: the exports' 629 trace points.
void Write_Ellipse_CSV(const Destination& d, const Ellipse& e);

// ------------------------------------------------------ fixes, simulations

// Write_Fix_CSV -- one row per solution, best first: rank, place, chi2,
// the ellipse at the fix's probability, dof, the chi-square limit, whether
// it converged and (rank 1) whether the set is consistent, then each
// epoch's residuals of m1, m2.
void Write_Fix_CSV(const Destination& d, const gdop::Fix& f);

// Write_Fix_Vector -- each solution's geodesic ellipse as a polygon with
// rank, chi2 and its axes as fields, and (GeoJSON, KML) its point.
void Write_Fix_Vector(const Destination& d, const Scenario& s, const gdop::Fix& f);

// Write_Simulation_CSV -- lon_deg,lat_deg,gdop_m,rms_m,ratio,inside95,
// bias_east_m,bias_north_m,failed: one row per simulated target.
void Write_Simulation_CSV(const Destination& d, const std::vector<gdop::Simulation>& sims);

// Write_Simulation_PNG -- the simulated fixes' errors east/north over the
// predicted 50 % and 95 % ellipses (needs r.errors_en_m). Through fd.
void Write_Simulation_PNG(int fd, const std::string& path, const Scenario& s,
                          const gdop::Simulation& r);

// Printable (gdop/scenario.hpp): text every file format here can hold.
using gdop::Printable;

}  // namespace gdop_outputs
