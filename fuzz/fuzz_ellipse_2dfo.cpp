// Fuzz target of Error_Ellipse_2DFO: sat1, sat2, sat3 (6 doubles each),
// target (lon, lat), sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink,
// probability.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    const Caller_Array sat1(in, 6), sat2(in, 6), sat3(in, 6), target(in, 2);
    const double sigmaFreq = in.Double(), sigmaSatPos = in.Double(), sigmaSatVel = in.Double(),
                 freqUplink = in.Double(), probability = in.Double();
    Check_Ellipse(target, [&](const double* t, int* count) {
        return Error_Ellipse_2DFO(sat1.get(), sat2.get(), sat3.get(), t, sigmaFreq, sigmaSatPos,
                                  sigmaSatVel, freqUplink, probability, count);
    });
    Check_Unchanged({&sat1, &sat2, &sat3});
    return 0;
}
