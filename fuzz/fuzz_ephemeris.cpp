// Fuzz target of the ephemeris readers: the input is the text of an OEM or
// a CSV table, given to both Parse_Oem and Parse_Csv. Each must refuse it
// with a gdop::Input_Error whose message starts with the file's name, or
// return an ephemeris whose segments hold at least 2 finite states at
// strictly increasing times and a usable span inside them. That ephemeris
// is then asked for states at its span's ends, its sample times and between
// them: each is finite or refused with an Input_Error naming the file; and
// it is written back as an OEM. Its covariance at those times is finite or
// refused the same way. Any other exception, crash or sanitizer
// report is a failure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "gdop/engine.hpp"
#include "orbits/ephemeris.h"

namespace {

using namespace gdop::orbits;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_ephemeris: %s\n", what);
    std::abort();
}

void Require(bool ok, const char* what) {
    if (!ok) Fail(what);
}

void Check_Message(const gdop::Input_Error& e, const std::string& source) {
    const std::string m = e.what();
    Require(m.compare(0, source.size() + 1, source + ":") == 0,
            "message does not start with the file name");
}

void Query(const Ephemeris& eph, double t) {
    try {
        const gdop::State s = eph.State_At(t);
        for (int k = 0; k < 3; ++k)
            Require(std::isfinite(s.pos_m[k]) && std::isfinite(s.vel_mps[k]), "state not finite");
    } catch (const gdop::Input_Error& e) {
        Check_Message(e, eph.source());
    }
    try {
        if (const std::optional<Matrix6> c = eph.Covariance_At(t))
            for (double v : *c)
                Require(std::isfinite(v), "covariance not finite");
    } catch (const gdop::Input_Error& e) {
        Check_Message(e, eph.source());
    }
}

void Check(const Ephemeris& eph) {
    Require(!eph.segments().empty(), "no segment");
    for (const Segment& seg : eph.segments()) {
        Require(seg.samples.size() >= 2, "segment with fewer than 2 states");
        Require(seg.start_s <= seg.stop_s, "usable span reversed");
        Require(seg.start_s >= seg.samples.front().t_s && seg.stop_s <= seg.samples.back().t_s,
                "usable span outside the states");
        for (std::size_t i = 0; i < seg.samples.size(); ++i) {
            const Sample& s = seg.samples[i];
            Require(std::isfinite(s.t_s), "time not finite");
            for (int k = 0; k < 3; ++k)
                Require(std::isfinite(s.pos_m[k]) && std::isfinite(s.vel_mps[k]),
                        "sample not finite");
            if (i > 0) Require(s.t_s > seg.samples[i - 1].t_s, "times not increasing");
        }
    }
    const std::array<double, 2> span = eph.Span_Utc_s();
    Require(span[0] <= span[1], "span reversed");
    for (double t : {span[0], span[1], 0.5 * (span[0] + span[1]), span[0] - 1.0, span[1] + 1.0})
        Query(eph, t);
    int queries = 0;
    for (const Segment& seg : eph.segments())
        for (std::size_t i = 0; i < seg.samples.size() && queries < 64; ++i, ++queries) {
            Query(eph, seg.samples[i].t_s);
            if (i + 1 < seg.samples.size())
                Query(eph, 0.5 * (seg.samples[i].t_s + seg.samples[i + 1].t_s));
        }
    std::ostringstream out;
    Write_Oem(out, eph.segments());
    Require(!out.str().empty(), "nothing written");
}

template <class Parse>
void Run(Parse parse, const std::string& source) {
    try {
        Check(parse());
    } catch (const gdop::Input_Error& e) {
        Check_Message(e, source);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string oem = "fuzz.oem", csv = "fuzz.csv";
    Run([&] { return Parse_Oem(text, oem, {0.3, 0.1, 0.2}); }, oem);
    Run([&] { return Parse_Csv(text, csv); }, csv);
    return 0;
}
