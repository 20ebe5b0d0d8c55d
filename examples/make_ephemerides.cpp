// make_ephemerides -- writes the example ephemerides of examples/ from the
// project's own near-geostationary model and OEM writer:
//   sat_10e.oem   inclined geostationary satellite at 10 E, ITRF
//   sat_13e.oem   at 13 E, EME2000 (inertial: converted back by the reader)
//   cand_7e.oem   candidate at 7 E, ITRF
//   cand_16e.csv  candidate at 16 E, the CSV table
// over 2026-12-24 at 5-minute steps (and 30 minutes either side).
// Usage: make_ephemerides DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "orbits/ephemeris.h"
#include "orbits/frames.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"

namespace {

using namespace gdop::orbits;

constexpr double kStart = 1798070400.0 - 1800.0;  // 2026-12-23T23:30:00Z
constexpr double kStep = 300.0;
constexpr int kCount = 301;  // to 2026-12-25T00:30:00Z

std::vector<Sample> Samples(const Near_Geo& m, Frame frame) {
    std::vector<Sample> out;
    for (int i = 0; i < kCount; ++i) {
        const double t = kStart + kStep * i;
        const gdop::State s = m.State_At(t);
        Sample x{t, s.pos_m, s.vel_mps};
        if (frame != Frame::kItrf) {
            // ECEF -> frame: r_f = M^T r_e, v_f = M^T (v_e - dM/dt r_f).
            const Rotation r = Ecef_Rotation(frame, t, {});
            for (int a = 0; a < 3; ++a) {
                x.pos_m[a] = 0.0;
                for (int b = 0; b < 3; ++b)
                    x.pos_m[a] += r.m[b][a] * s.pos_m[b];
            }
            double w[3];
            for (int b = 0; b < 3; ++b) {
                w[b] = s.vel_mps[b];
                for (int c = 0; c < 3; ++c)
                    w[b] -= r.dm_dt[b][c] * x.pos_m[c];
            }
            for (int a = 0; a < 3; ++a) {
                x.vel_mps[a] = 0.0;
                for (int b = 0; b < 3; ++b)
                    x.vel_mps[a] += r.m[b][a] * w[b];
            }
        }
        out.push_back(x);
    }
    return out;
}

void Oem(const std::string& path, const std::string& name, const Near_Geo& m, Frame frame) {
    Segment seg;
    seg.object_name = name;
    seg.object_id = "EXAMPLE";
    seg.frame = frame;
    seg.method = Method::kLagrange;
    seg.degree = 7;
    seg.samples = Samples(m, frame);
    seg.start_s = seg.samples.front().t_s;
    seg.stop_s = seg.samples.back().t_s;
    Write_Oem_File(path, {seg}, "gdop examples/make_ephemerides");
}

void Csv(const std::string& path, const Near_Geo& m) {
    std::ofstream f(path);
    f << "# candidate at 16 E, written by examples/make_ephemerides\n"
      << "time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps\n";
    for (const Sample& s : Samples(m, Frame::kItrf)) {
        char line[256];
        std::snprintf(line, sizeof line, "%s,%.4f,%.4f,%.4f,%.7f,%.7f,%.7f\n",
                      Format_Utc(s.t_s).c_str(), s.pos_m[0], s.pos_m[1], s.pos_m[2], s.vel_mps[0],
                      s.vel_mps[1], s.vel_mps[2]);
        f << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ephemerides DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double node = 1798070400.0 + 4 * 3600.0;  // 04:00 UTC
    try {
        Oem(dir + "/sat_10e.oem", "SAT 10E", Near_Geo({10.0, 1.2, node, 0.0002, 40.0}),
            Frame::kItrf);
        Oem(dir + "/sat_13e.oem", "SAT 13E", Near_Geo({13.0, 0.6, node + 9 * 3600.0, 0.0, 0.0}),
            Frame::kEme2000);
        Oem(dir + "/cand_7e.oem", "CAND 7E", Near_Geo({7.0, 0.05, node, 0.0, 0.0}), Frame::kItrf);
        Csv(dir + "/cand_16e.csv", Near_Geo({16.0, 2.5, node + 6 * 3600.0, 0.0, 0.0}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_ephemerides: %s\n", e.what());
        return 1;
    }
    return 0;
}
