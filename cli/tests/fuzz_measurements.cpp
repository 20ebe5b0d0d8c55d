// Fuzz target of gdop locate's measurement file reader: the input is the
// text of a measurement file for the DTFO example. Parse_Measurements must
// either refuse it with an Input_Error naming the file, its line and
// column, or return finite pairs; a set it accepts is then located in a
// small area, which must not throw anything but Input_Error either. Any
// other exception, crash or sanitizer report is a failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gdop/engine.hpp>
#include <gdop/measurements.hpp>
#include <string>

#include "support/scenario_text.h"

namespace {

const std::string kPath = "fuzz.csv";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_measurements: %s\n", what);
    std::abort();
}

const gdop::Scenario& Dtfo() {
    static const gdop::Scenario s = gdop::Parse_Scenario(gdop_test::kDtfoToml, "dtfo.toml");
    return s;
}

// A refusal names the file and a line and column: "fuzz.csv:L:C: ...".
void Check_Message(const gdop::Input_Error& e) {
    const std::string m = e.what();
    if (m.rfind(kPath + ":", 0) != 0) Fail("a refusal that does not name the file");
    std::size_t at = kPath.size() + 1, digits = 0;
    for (int part = 0; part < 2; ++part) {
        digits = 0;
        while (at < m.size() && m[at] >= '0' && m[at] <= '9') {
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= m.size() || m[at] != ':') Fail("a refusal without line:column");
        ++at;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<gdop::Measurement> ms;
        try {
            ms = gdop::Parse_Measurements(text, kPath, Dtfo());
        } catch (const gdop::Input_Error& e) {
            Check_Message(e);
            return 0;
        }
        if (ms.empty()) Fail("no measurements accepted");
        for (const gdop::Measurement& m : ms)
            if (!std::isfinite(m.m[0]) || !std::isfinite(m.m[1]) || m.ref)
                Fail("a measurement that is not two finite numbers");
        if (ms.size() > 3) return 0;
        gdop::Locate_Options lo;
        lo.area = gdop::Area{40.0, 55.0, -5.0, 15.0, 5.0};
        try {
            (void)gdop::Locate(Dtfo(), ms, lo);
        } catch (const gdop::Input_Error&) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_measurements: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("unexpected exception of unknown type");
    }
    return 0;
}
