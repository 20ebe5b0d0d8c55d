// Fuzz target of Error_Ellipse_2X1D: sat1, sat2 (3 doubles each),
// station1, station2 (geo points), target (lon, lat), sigmaTime,
// sigmaSatPos, probability.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    const Caller_Array sat1(in, 3), sat2(in, 3), station1(in, 3), station2(in, 3), target(in, 2);
    const double sigmaTime = in.Double(), sigmaSatPos = in.Double(), probability = in.Double();
    Check_Ellipse(target, [&](const double* t, int* count) {
        return Error_Ellipse_2X1D(sat1.get(), sat2.get(), station1.get(), station2.get(), t,
                                  sigmaTime, sigmaSatPos, probability, count);
    });
    Check_Unchanged({&sat1, &sat2, &station1, &station2});
    return 0;
}
