// Fuzz target of GDOP_Matrix_2X1D: the grid, then sat1, sat2 (3 doubles
// each), station1, station2 (geo points), sigmaTime, sigmaSatPos.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    Grid_Args g;
    if (!Grid_From(in, g)) return 0;
    const Caller_Array sat1(in, 3), sat2(in, 3), station1(in, 3), station2(in, 3);
    const double sigmaTime = in.Double(), sigmaSatPos = in.Double();
    Check_Map(g, [&](const double* area, double step, int* dims) {
        return GDOP_Matrix_2X1D(sat1.get(), sat2.get(), station1.get(), station2.get(), area, step,
                                sigmaTime, sigmaSatPos, dims);
    });
    Check_Unchanged({&sat1, &sat2, &station1, &station2});
    return 0;
}
