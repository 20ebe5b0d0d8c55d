// Fuzz target of Error_Ellipse_DTFO: sat1, sat2 (6 doubles each), station
// (geo point), target (lon, lat), sigmaTime, sigmaFreq, sigmaSatPos,
// sigmaSatVel, freqUplink, freqDownlink, probability.
#include "harness.h"

using namespace gdop_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz_Input in(data, size);
    const Caller_Array sat1(in, 6), sat2(in, 6), station(in, 3), target(in, 2);
    const double sigmaTime = in.Double(), sigmaFreq = in.Double(), sigmaSatPos = in.Double(),
                 sigmaSatVel = in.Double(), freqUplink = in.Double(), freqDownlink = in.Double(),
                 probability = in.Double();
    Check_Ellipse(target, [&](const double* t, int* count) {
        return Error_Ellipse_DTFO(sat1.get(), sat2.get(), station.get(), t, sigmaTime, sigmaFreq,
                                  sigmaSatPos, sigmaSatVel, freqUplink, freqDownlink, probability,
                                  count);
    });
    Check_Unchanged({&sat1, &sat2, &station});
    return 0;
}
