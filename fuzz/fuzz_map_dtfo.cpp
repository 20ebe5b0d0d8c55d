// Fuzz target of GDOP_Matrix_DTFO: the grid, then sat1, sat2 (6 doubles
// each), station (geo point), sigmaTime, sigmaFreq, sigmaSatPos,
// sigmaSatVel, freqUplink, freqDownlink.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    Grid_Args g;
    if (!Grid_From(in, g)) return 0;
    const Caller_Array sat1(in, 6), sat2(in, 6), station(in, 3);
    const double sigmaTime = in.Double(), sigmaFreq = in.Double(), sigmaSatPos = in.Double(),
                 sigmaSatVel = in.Double(), freqUplink = in.Double(), freqDownlink = in.Double();
    Check_Map(g, [&](const double* area, double step, int* dims) {
        return GDOP_Matrix_DTFO(sat1.get(), sat2.get(), station.get(), area, step, sigmaTime,
                                sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink, freqDownlink,
                                dims);
    });
    Check_Unchanged({&sat1, &sat2, &station});
    return 0;
}
