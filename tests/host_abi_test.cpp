// A foreign host's view of the shared library: it is loaded at run time by
// its name, the seven exports are found by name and called through plain C
// function pointers, and memory exhaustion reaches the host as
// std::bad_alloc.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using Map2X1D = double* (*)(const double*, const double*, const double*, const double*,
                            const double*, double, double, double, int*);
using Ellipse2X1D = double* (*)(const double*, const double*, const double*, const double*,
                                const double*, double, double, double, int*);
using MapDTFO = double* (*)(const double*, const double*, const double*, const double*, double,
                            double, double, double, double, double, double, int*);
using EllipseDTFO = double* (*)(const double*, const double*, const double*, const double*, double,
                                double, double, double, double, double, double, int*);
using Map2DFO = double* (*)(const double*, const double*, const double*, const double*, double,
                            double, double, double, double, int*);
using Ellipse2DFO = double* (*)(const double*, const double*, const double*, const double*, double,
                                double, double, double, double, int*);
using FreeBuff = void (*)(double*);

// The exports as typed pointers, filled once by Lib. The handle is never closed, so the pointers
// stay valid until the process ends.
struct Library {
    void* handle = nullptr;
    Map2X1D map2x1d;
    Ellipse2X1D ellipse2x1d;
    MapDTFO mapDtfo;
    EllipseDTFO ellipseDtfo;
    Map2DFO map2dfo;
    Ellipse2DFO ellipse2dfo;
    FreeBuff freeBuff;
};

// Looks an export up by name. F is taken on trust: dlsym knows no signatures, so the type given
// must match the export's. A missing name is recorded as a failure and yields a null pointer;
// EXPECT is used because ASSERT cannot return from a function with a result.
template <class F>
F Find(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    EXPECT_NE(p, nullptr) << name;
    F f;
    // Copying the bytes avoids a cast from an object pointer to a function pointer, which C++
    // supports only conditionally.
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// The static is initialised once, on the first call, and the language makes that safe between
// threads, so every test shares one loaded library.
const Library& Lib() {
    static const Library lib = [] {
        Library l;
        // RTLD_NOW resolves all undefined symbols here, so an unresolved one fails the load and
        // not a later call. RTLD_LOCAL keeps the library's symbols out of the global scope,
        // leaving dlsym as the way to them.
        l.handle = dlopen("libgdop.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) ADD_FAILURE() << dlerror();
        l.map2x1d = Find<Map2X1D>(l.handle, "GDOP_Matrix_2X1D");
        l.ellipse2x1d = Find<Ellipse2X1D>(l.handle, "Error_Ellipse_2X1D");
        l.mapDtfo = Find<MapDTFO>(l.handle, "GDOP_Matrix_DTFO");
        l.ellipseDtfo = Find<EllipseDTFO>(l.handle, "Error_Ellipse_DTFO");
        l.map2dfo = Find<Map2DFO>(l.handle, "GDOP_Matrix_2DFO");
        l.ellipse2dfo = Find<Ellipse2DFO>(l.handle, "Error_Ellipse_2DFO");
        l.freeBuff = Find<FreeBuff>(l.handle, "freeBuff");
        return l;
    }();
    return lib;
}

// Every computing export as one call on a given area and step.
struct Call {
    // Labels the test case, and EmptyMapIsAValidArray picks the export by it.
    std::string name;
    // True: out receives two counts, rows and columns. False: it receives one, the array's length.
    bool map;
    // A plain function pointer, which a lambda converts to only while it captures nothing; the
    // inputs are therefore namespace constants.
    std::vector<double> (*run)(const std::array<double, 4>& area, double step, int* out);
    friend void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }
};

// Copies the n doubles and gives the array back to the library that made it, so callers of run own
// nothing foreign. p must hold at least n values.
std::vector<double> Take(double* p, long n) {
    std::vector<double> v(p, p + n);
    Lib().freeBuff(p);
    return v;
}

const gdop_test::Europe kS;
const double kTarget[2] = {16.37, 48.21};

// Map entries use the area and step they are given; ellipse entries ignore both and always compute
// at kTarget.
std::vector<Call> Calls() {
    return {
        {"Map2X1D", true,
         [](const std::array<double, 4>& a, double step, int* d) {
             double* p =
                 Lib().map2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(),
                               kS.station2.data(), a.data(), step, kS.sigmaTime, kS.sigmaSatPos, d);
             // The counts are read in a statement after the call that writes them; the cast makes
             // the product a long.
             return Take(p, static_cast<long>(d[0]) * d[1]);
         }},
        {"MapDTFO", true,
         [](const std::array<double, 4>& a, double step, int* d) {
             double* p = Lib().mapDtfo(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), a.data(),
                                       step, kS.sigmaTime, kS.sigmaFreq, kS.sigmaSatPos,
                                       kS.sigmaSatVel, kS.freqUplink, kS.freqDownlink, d);
             return Take(p, static_cast<long>(d[0]) * d[1]);
         }},
        {"Map2DFO", true,
         [](const std::array<double, 4>& a, double step, int* d) {
             double* p =
                 Lib().map2dfo(kS.sat1.data(), kS.sat2.data(), kS.sat3.data(), a.data(), step,
                               kS.sigmaFreq, kS.sigmaSatPos, kS.sigmaSatVel, kS.freqUplink, d);
             return Take(p, static_cast<long>(d[0]) * d[1]);
         }},
        {"Ellipse2X1D", false,
         [](const std::array<double, 4>&, double, int* c) {
             double* p = Lib().ellipse2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(),
                                           kS.station2.data(), kTarget, kS.sigmaTime,
                                           kS.sigmaSatPos, 0.5, c);
             // The count is of doubles, not of points, so it serves as the copy length unchanged.
             return Take(p, *c);
         }},
        {"EllipseDTFO", false,
         [](const std::array<double, 4>&, double, int* c) {
             double* p = Lib().ellipseDtfo(kS.sat1.data(), kS.sat2.data(), kS.station1.data(),
                                           kTarget, kS.sigmaTime, kS.sigmaFreq, kS.sigmaSatPos,
                                           kS.sigmaSatVel, kS.freqUplink, kS.freqDownlink, 0.5, c);
             return Take(p, *c);
         }},
        {"Ellipse2DFO", false,
         [](const std::array<double, 4>&, double, int* c) {
             // The level here is 0.95 where the other two ellipses use 0.5, yet the same count of
             // 1258 is expected: the array's length must not depend on it.
             double* p = Lib().ellipse2dfo(kS.sat1.data(), kS.sat2.data(), kS.sat3.data(), kTarget,
                                           kS.sigmaFreq, kS.sigmaSatPos, kS.sigmaSatVel,
                                           kS.freqUplink, 0.95, c);
             return Take(p, *c);
         }},
    };
}

// The grid tests vary area and step, which only the map entries heed.
std::vector<Call> MapCalls() {
    std::vector<Call> v;
    for (const Call& c : Calls())
        if (c.map) v.push_back(c);
    return v;
}

// Two fixtures with the same parameter type, so that tests for all exports and tests for maps
// alone can be given different lists.
class Exports : public testing::TestWithParam<Call> {};
class MapExports : public testing::TestWithParam<Call> {};

TEST_P(Exports, ReturnTheirCountAndValues) {
    // -7 is no valid count, so a count left unwritten fails the checks below.
    int out[2] = {-7, -7};
    const std::vector<double> v = GetParam().run(kS.area, kS.step, out);
    if (GetParam().map) {
        EXPECT_EQ(out[0], 11);
        EXPECT_EQ(out[1], 21);
    } else {
        EXPECT_EQ(out[0], 1258);
    }
    for (double x : v)
        EXPECT_TRUE(std::isfinite(x));
}

// Eight threads at once get the single-threaded values bit for bit.
TEST_P(Exports, ConcurrentCallsAreIndependent) {
    int out[2];
    // Computed before any thread starts, which also has the library loaded by then.
    const std::vector<double> expected = GetParam().run(kS.area, kS.step, out);
    // Sized up front: each thread writes only its own element and the outer vector never
    // reallocates under them.
    std::vector<std::vector<double>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            int o[2];
            // Each round replaces the last, so the values compared are those of the fifth; the
            // earlier ones keep the calls overlapping.
            for (int k = 0; k < 5; ++k)
                got[static_cast<size_t>(t)] = GetParam().run(kS.area, kS.step, o);
        });
    // Joining makes the threads' writes visible here before they are read.
    for (auto& th : threads)
        th.join();
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), expected.size());
        for (size_t i = 0; i < g.size(); ++i)
            EXPECT_TRUE(gdop_test::SameBits(g[i], expected[i]));
    }
}

// Listing the calls only stores function pointers; the library is loaded when the first of them
// runs.
INSTANTIATE_TEST_SUITE_P(All, Exports, testing::ValuesIn(Calls()), gdop_test::CaseName());

// A grid that the maps must refuse; name appears in the failure message.
struct Refusal {
    std::string name;
    std::array<double, 4> area;
    double step;
};

TEST_P(MapExports, RefusedGridsThrowBadAllocBeforeWritingDims) {
    // With counts of span/step + 1: 0 to -5 gives -4 rows; 16384 x 32768 is 2^29 elements, or 2^32
    // bytes of doubles; 65536 x 65536 is 2^32, which wraps to 0 in 32 bits; a zero step gives an
    // infinite count.
    const Refusal refusals[] = {
        {"NegativeCount", {0.0, -5.0, 0.0, 1.0}, 1.0},
        {"AtTheElementLimit", {0.0, 16383.0, 0.0, 32767.0}, 1.0},
        {"ProductOverflows32Bits", {0.0, 65535.0, 0.0, 65535.0}, 1.0},
        {"ZeroStep", {0.0, 1.0, 0.0, 1.0}, 0.0},
    };
    for (const Refusal& r : refusals) {
        int dims[2] = {-7, -7};
        // The exception leaves run before Take, so there is no array to free.
        EXPECT_THROW(GetParam().run(r.area, r.step, dims), std::bad_alloc) << r.name;
        EXPECT_EQ(dims[0], -7) << r.name;
        EXPECT_EQ(dims[1], -7) << r.name;
    }
}

// An infinite step with finite bounds is not refused: each count is
// (int)(span/inf + 1) = 1, a map of the one node at the minimum corner.
TEST_P(MapExports, InfiniteStepGivesOneNode) {
    int dims[2] = {-7, -7};
    const std::vector<double> v = GetParam().run(kS.area, INFINITY, dims);
    EXPECT_EQ(dims[0], 1);
    EXPECT_EQ(dims[1], 1);
    EXPECT_EQ(v.size(), 1u);
}

TEST_P(MapExports, EmptyMapIsAValidArray) {
    int dims[2] = {-7, -7};
    // The row count is 0 by truncation: 9.8 - 10 is slightly above -0.2 in doubles, so span/step +
    // 1 is just above -1 and the cast to int gives 0, not a negative count. The columns are 2 /
    // 0.1 + 1 = 21.
    const std::array<double, 4> area = {10.0, 9.8, 0.0, 2.0};
    // The exports are called directly because run returns a vector, and an empty one would not
    // tell a null pointer from an empty array.
    double* p = nullptr;
    const Call& c = GetParam();
    // These names must match those in Calls; any other map falls to the last branch.
    if (c.name == "Map2X1D")
        p = Lib().map2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), kS.station2.data(),
                          area.data(), 0.1, kS.sigmaTime, kS.sigmaSatPos, dims);
    else if (c.name == "MapDTFO")
        p = Lib().mapDtfo(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), area.data(), 0.1,
                          kS.sigmaTime, kS.sigmaFreq, kS.sigmaSatPos, kS.sigmaSatVel, kS.freqUplink,
                          kS.freqDownlink, dims);
    else
        p = Lib().map2dfo(kS.sat1.data(), kS.sat2.data(), kS.sat3.data(), area.data(), 0.1,
                          kS.sigmaFreq, kS.sigmaSatPos, kS.sigmaSatVel, kS.freqUplink, dims);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 21);
    // An array without elements is still owned by the caller and must be freed.
    Lib().freeBuff(p);
}

INSTANTIATE_TEST_SUITE_P(All, MapExports, testing::ValuesIn(MapCalls()), gdop_test::CaseName());

// freeBuff(NULL) returns without touching the heap: an array obtained
// before keeps its values, and the next call gets the same values again.
TEST(FreeBuff, NullIsHarmless) {
    auto map = [](int* dims) {
        return Lib().map2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), kS.station2.data(),
                             kS.area.data(), kS.step, kS.sigmaTime, kS.sigmaSatPos, dims);
    };
    int d1[2] = {0, 0}, d2[2] = {0, 0};
    double* before = map(d1);
    ASSERT_NE(before, nullptr);
    // Copied before the null calls, as the value that both arrays are held to.
    const std::vector<double> kept(before, before + d1[0] * d1[1]);
    Lib().freeBuff(nullptr);
    Lib().freeBuff(nullptr);
    // Taken while the first array is still held, so the two must not share storage.
    double* after = map(d2);
    ASSERT_NE(after, nullptr);
    // Equal sizes are required before the loop indexes the second array by the first one's length.
    ASSERT_EQ(d2[0], d1[0]);
    ASSERT_EQ(d2[1], d1[1]);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_TRUE(gdop_test::SameBits(before[k], kept[k])) << k;
        EXPECT_TRUE(gdop_test::SameBits(after[k], kept[k])) << k;
    }
    Lib().freeBuff(before);
    Lib().freeBuff(after);
}

// Two identical calls must return separate arrays: if they shared a buffer, freeing a would take
// b's values with it.
TEST(FreeBuff, ArraysAreIndependent) {
    int d1[2], d2[2];
    double* a =
        Lib().map2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), kS.station2.data(),
                      kS.area.data(), kS.step, kS.sigmaTime, kS.sigmaSatPos, d1);
    double* b =
        Lib().map2x1d(kS.sat1.data(), kS.sat2.data(), kS.station1.data(), kS.station2.data(),
                      kS.area.data(), kS.step, kS.sigmaTime, kS.sigmaSatPos, d2);
    const double first = b[0];
    Lib().freeBuff(a);
    EXPECT_EQ(b[0], first);
    Lib().freeBuff(b);
}

}  // namespace
