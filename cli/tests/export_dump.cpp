// export_dump -- the exports' own results for a scenario, as raw doubles,
// so the tool's files can be compared with them bit for bit.
//
//   export_dump SCENARIO map OUT      int32 nLat, int32 nLon, nLat*nLon doubles
//   export_dump SCENARIO ellipse OUT  int32 count, count doubles
// Area, step, target and probability come from the file.
#include <cstdio>
#include <cstring>
#include <string>

#include <gdop/gdop.h>

#include "scenario.h"

using namespace gdop_cli;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: export_dump SCENARIO map|ellipse OUT\n");
        return 2;
    }
    const Scenario s = Load_Scenario(argv[1]);
    const std::string what = argv[2];
    const auto a = s.sats[0].State(), b = s.sats[1].State();
    const auto c = s.sats.size() > 2 ? s.sats[2].State() : a;
    double* out = nullptr;
    int header[2] = {0, 0};
    std::size_t n = 0;
    if (what == "map") {
        const Area& ar = Require_Area(s);
        switch (s.geometry) {
            case Geometry::k2X1D:
                out = GDOP_Matrix_2X1D(s.sats[0].pos.data(), s.sats[1].pos.data(), s.stations[0].geo.data(),
                                       s.stations[1].geo.data(), ar.range.data(), ar.step, s.sigmaTime,
                                       s.sigmaSatPos, header);
                break;
            case Geometry::kDTFO:
                out = GDOP_Matrix_DTFO(a.data(), b.data(), s.stations[0].geo.data(), ar.range.data(), ar.step,
                                       s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                                       s.freqUplink, s.freqDownlink, header);
                break;
            case Geometry::k2DFO:
                out = GDOP_Matrix_2DFO(a.data(), b.data(), c.data(), ar.range.data(), ar.step, s.sigmaFreq,
                                       s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, header);
                break;
        }
        n = static_cast<std::size_t>(header[0]) * static_cast<std::size_t>(header[1]);
    } else {
        const Target& t = Require_Target(s);
        const double target[3] = {t.lon, t.lat, 0.0};
        int count = 0;
        switch (s.geometry) {
            case Geometry::k2X1D:
                out = Error_Ellipse_2X1D(s.sats[0].pos.data(), s.sats[1].pos.data(), s.stations[0].geo.data(),
                                         s.stations[1].geo.data(), target, s.sigmaTime, s.sigmaSatPos,
                                         t.probability, &count);
                break;
            case Geometry::kDTFO:
                out = Error_Ellipse_DTFO(a.data(), b.data(), s.stations[0].geo.data(), target, s.sigmaTime,
                                         s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                                         s.freqDownlink, t.probability, &count);
                break;
            case Geometry::k2DFO:
                out = Error_Ellipse_2DFO(a.data(), b.data(), c.data(), target, s.sigmaFreq, s.sigmaSatPos,
                                         s.sigmaSatVel, s.freqUplink, t.probability, &count);
                break;
        }
        header[0] = count;
        n = static_cast<std::size_t>(count);
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) return 1;
    std::fwrite(header, sizeof(int), what == "map" ? 2 : 1, f);
    std::fwrite(out, sizeof(double), n, f);
    std::fclose(f);
    freeBuff(out);
    return 0;
}
