// Fuzz target of GDOP_Matrix_2DFO: the grid, then sat1, sat2, sat3 (6
// doubles each), sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    Grid_Args g;
    if (!Grid_From(in, g)) return 0;
    const Caller_Array sat1(in, 6), sat2(in, 6), sat3(in, 6);
    const double sigmaFreq = in.Double(), sigmaSatPos = in.Double(), sigmaSatVel = in.Double(),
                 freqUplink = in.Double();
    Check_Map(g, [&](const double* area, double step, int* dims) {
        return GDOP_Matrix_2DFO(sat1.get(), sat2.get(), sat3.get(), area, step, sigmaFreq,
                                sigmaSatPos, sigmaSatVel, freqUplink, dims);
    });
    Check_Unchanged({&sat1, &sat2, &sat3});
    return 0;
}
