// The tool's writers on one large map, beside GDAL's own tools.
//
//   gdop_bench_writers [scenario.toml] [step_deg] [repeats]
//
// Computes the map of the scenario (default examples/dtfo.toml at 0.01
// degree: 2501 x 4001 = 10,006,501 nodes) once, then writes it through
// each writer of the tool (best of `repeats` runs, default 3; all but csv
// and csv_line_by_line committed as the tool commits its outputs):
//
//   cog_float32 / cog_float64  Cloud Optimized GeoTIFF, DEFLATE with the
//                              floating-point predictor, overviews
//   netcdf                     NetCDF-4, deflated
//   csv                        the threaded CSV writer, into a plain file
//                              as the baseline below writes
//   csv_committed              the same as the tool commits it: a
//                              temporary file, fsync, rename
//   csv_to_dev_null            the same text formatted and thrown away: the
//                              formatting's share of the CSV's time
//   csv_line_by_line           the same bytes one line at a time, as the
//                              tool wrote them before (the baseline of the
//                              CSV's speed-up; the bytes are compared)
//   contours                   GDOP contour lines as GeoJSON
//   png                        the picture
//   all_together               the raster, CSV, contours and picture at
//                              once, as one run of the tool writes them
//   gdal_translate_cog         GDAL's own program making the same COG
//                              (same creation options, NUM_THREADS=ALL_CPUS)
//                              from an uncompressed float32 GeoTIFF copy
//
// and prints seconds, megabytes written, and the ratios the tool is held
// to: the COG writer against gdal_translate (at most 1.5) and the CSV
// writer against the line-by-line one (at least 3).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gdop/engine.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outputs/outputs.h"

namespace {

using namespace gdop_outputs;
using Clock = std::chrono::steady_clock;

struct Result {
    std::string name;
    double seconds;
    double megabytes;
};

double Seconds_Of(const std::function<void()>& fn, int repeats) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double Megabytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

// One output written and committed as the tool does.
void Write_One(const std::string& path, const std::function<void(const Destination&)>& write) {
    Pending_Outputs p;
    const int k = p.Reserve(path);
    write(Destination{p.Fd(k), path, {}});
    p.Commit_All();
}

// The CSV as the tool wrote it before: a line at a time through stdio.
void Csv_Line_By_Line(const std::string& path, const Map& m) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::exit(1);
    std::string line = "lat_deg,lon_deg,gdop_m";
    for (std::size_t k = 0; k < m.sources_m.size(); ++k)
        line += std::string(",") + Source_Key(m.sources[k]);
    std::fprintf(f, "%s\n", line.c_str());
    for (int i = 0; i < m.n_lat; ++i) {
        const std::string lat = Number_Text(m.lat_deg[static_cast<std::size_t>(i)]);
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t n = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            line = lat;
            line += ',';
            line += Number_Text(m.lon_deg[static_cast<std::size_t>(j)]);
            line += ',';
            line += Number_Text(m.gdop_m[n]);
            line += '\n';
            std::fputs(line.c_str(), f);
        }
    }
    std::fclose(f);
}

bool Same_Bytes(const std::string& a, const std::string& b) {
    const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scen_path = argc > 1 ? argv[1] : GDOP_SOURCE_DIR "/examples/dtfo.toml";
    const double step = argc > 2 ? std::atof(argv[2]) : 0.01;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    gdop::Scenario s = gdop::Load_Scenario(scen_path);
    s.area->step_deg = step;
    const gdop::Engine engine(s);
    gdop::Run_Options ro;
    ro.threads = threads;
    const auto t0 = Clock::now();
    const Map m = engine.Compute_Map(std::nullopt, ro);
    const double compute_s = std::chrono::duration<double>(Clock::now() - t0).count();

    char dir_tmpl[] = "/tmp/gdop-bench-writers-XXXXXX";
    if (!mkdtemp(dir_tmpl)) return 1;
    const std::string dir = dir_tmpl;
    auto path = [&](const char* name) { return dir + "/" + name; };

    Run_Context ctx;
    ctx.threads = threads;
    const Colour_Scale scale = Colour_Levels(m, {});
    std::vector<Result> results;
    auto bench = [&](const char* name, const char* file, const std::function<void()>& fn) {
        results.push_back({name, Seconds_Of(fn, repeats), Megabytes(path(file))});
        std::fprintf(stderr, "  %-20s %8.3f s\n", name, results.back().seconds);
    };
    std::fprintf(stderr, "map %d x %d = %zu nodes computed in %.3f s on %d threads\n", m.n_lat,
                 m.n_lon, m.gdop_m.size(), compute_s, threads);

    bench("cog_float32", "f32.tif", [&] {
        Write_One(path("f32.tif"), [&](const Destination& d) {
            Write_Map_Raster(d, s, m, {Raster_Format::kCog, false, nullptr, {}, {}}, ctx);
        });
    });
    bench("cog_float64", "f64.tif", [&] {
        Write_One(path("f64.tif"), [&](const Destination& d) {
            Write_Map_Raster(d, s, m, {Raster_Format::kCog, true, nullptr, {}, {}}, ctx);
        });
    });
    bench("netcdf", "m.nc", [&] {
        Write_One(path("m.nc"), [&](const Destination& d) {
            Write_Map_Raster(d, s, m, {Raster_Format::kNetCdf, false, nullptr, {}, {}}, ctx);
        });
    });
    bench("csv", "m.csv", [&] {
        const int fd = open(path("m.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Write_Map_CSV(Destination{fd, path("m.csv"), {}}, m, ctx);
        close(fd);
    });
    bench("csv_committed", "m.csv", [&] {
        Write_One(path("m.csv"), [&](const Destination& d) { Write_Map_CSV(d, m, ctx); });
    });
    bench("csv_to_dev_null", "none", [&] {
        const int fd = open("/dev/null", O_WRONLY);
        Write_Map_CSV(Destination{fd, "/dev/null", {}}, m, ctx);
        close(fd);
    });
    bench("csv_line_by_line", "old.csv", [&] { Csv_Line_By_Line(path("old.csv"), m); });
    const bool same_csv = Same_Bytes(path("m.csv"), path("old.csv"));
    bench("contours", "c.geojson", [&] {
        Write_One(path("c.geojson"),
                  [&](const Destination& d) { Write_Map_Contours(d, m, scale, false, ctx); });
    });
    const bool png = Png_Available();
    if (png)
        bench("png", "m.png", [&] {
            Write_One(path("m.png"),
                      [&](const Destination& d) { Write_Map_PNG(d, s, m, scale, -1); });
        });
    bench("all_together", "f32.tif", [&] {
        std::vector<std::thread> pool;
        pool.emplace_back([&] {
            Write_One(path("f32.tif"), [&](const Destination& d) {
                Write_Map_Raster(d, s, m, {Raster_Format::kCog, false, nullptr, {}, {}}, ctx);
            });
        });
        pool.emplace_back([&] {
            Write_One(path("m.csv"), [&](const Destination& d) { Write_Map_CSV(d, m, ctx); });
        });
        pool.emplace_back([&] {
            Write_One(path("c.geojson"),
                      [&](const Destination& d) { Write_Map_Contours(d, m, scale, false, ctx); });
        });
        if (png)
            pool.emplace_back([&] {
                Write_One(path("m.png"),
                          [&](const Destination& d) { Write_Map_PNG(d, s, m, scale, -1); });
            });
        for (std::thread& t : pool)
            t.join();
    });

    // GDAL's own: an uncompressed float32 copy (not timed), then
    // gdal_translate to the same COG.
    const std::string plain = path("plain.tif");
    std::system(("gdal_translate -q -of GTiff -co COMPRESS=NONE -co TILED=NO '" + path("f32.tif") +
                 "' '" + plain + "'")
                    .c_str());
    const std::string translate =
        "gdal_translate -q -of COG -co COMPRESS=DEFLATE -co PREDICTOR=YES -co BLOCKSIZE=512 "
        "-co OVERVIEW_RESAMPLING=AVERAGE -co BIGTIFF=IF_SAFER -co NUM_THREADS=ALL_CPUS '" +
        plain + "' '" + path("gdal.tif") + "'";
    bench("gdal_translate_cog", "gdal.tif", [&] {
        if (std::system(translate.c_str()) != 0) std::exit(1);
    });

    auto seconds = [&](const char* name) {
        for (const Result& r : results)
            if (r.name == name) return r.seconds;
        return 0.0;
    };
    std::printf("%-20s %10s %10s\n", "writer", "seconds", "MB");
    for (const Result& r : results)
        std::printf("%-20s %10.3f %10.1f\n", r.name.c_str(), r.seconds, r.megabytes);
    std::printf("\ncompute %.3f s; %zu nodes; %d threads; best of %d\n", compute_s, m.gdop_m.size(),
                threads, repeats);
    std::printf("cog_float32 / gdal_translate_cog = %.2f (at most 1.5)\n",
                seconds("cog_float32") / seconds("gdal_translate_cog"));
    std::printf("csv_line_by_line / csv = %.2f (at least 3); same bytes: %s\n",
                seconds("csv_line_by_line") / seconds("csv"), same_csv ? "yes" : "NO");
    std::system(("rm -rf '" + dir + "'").c_str());
    return same_csv ? 0 : 1;
}
