// Allocation failures release everything. This program replaces the global
// operator new and delete to count the blocks alive and to make the n-th
// allocation fail, so every way an export can end in std::bad_alloc is
// taken: refused grids (zero step, NaN or infinite bounds, negative or huge
// element counts), the result array obtained and then a working axis
// refused (both counts negative, product positive), and a failure at each
// single allocation of every export. Each must throw std::bad_alloc, leave
// no block alive and write dims or count exactly as gdop.h says.
// CTest also runs it under valgrind (failure_paths_valgrind) and the
// preset asan under LeakSanitizer, which see what the counter cannot.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "gdop/gdop.h"
#include "support/test_support.h"

namespace {

std::atomic<long> g_live{0};      // blocks obtained and not released
std::atomic<long> g_failAt{0};    // > 0: the g_failAt-th allocation from now fails
std::atomic<long> g_obtained{0};  // allocations since the last Reset_Counts

void* Obtain(std::size_t size) {
    if (g_failAt.load() > 0 && g_failAt.fetch_sub(1) == 1) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++g_live;
    ++g_obtained;
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    --g_live;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return Obtain(size);
}
void* operator new[](std::size_t size) {
    return Obtain(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

constexpr int kSentinel = 0x5A5A5A5A;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A realistic scenario for every export.
const gdop_test::Europe kS;
const double* const kSat1 = kS.sat1.data();
const double* const kSat2 = kS.sat2.data();
const double* const kSat3 = kS.sat3.data();
const double* const kMunich = kS.station1.data();
const double* const kFrankfurt = kS.station2.data();
const double* const kVienna = kS.target.data();

enum class Map { k2X1D, kDTFO, k2DFO };

double* Call_Map(Map m, const double* area, double step, int* dims) {
    switch (m) {
        case Map::k2X1D:
            return GDOP_Matrix_2X1D(kSat1, kSat2, kMunich, kFrankfurt, area, step, 50e-9, 100.0,
                                    dims);
        case Map::kDTFO:
            return GDOP_Matrix_DTFO(kSat1, kSat2, kFrankfurt, area, step, 50e-9, 1.0, 100.0, 0.01,
                                    14.0e9, 11.7e9, dims);
        case Map::k2DFO:
            return GDOP_Matrix_2DFO(kSat1, kSat2, kSat3, area, step, 1.0, 100.0, 0.01, 14.0e9,
                                    dims);
    }
    return nullptr;
}

enum class Ellipse { k2X1D, kDTFO, k2DFO };

double* Call_Ellipse(Ellipse e, int* count) {
    switch (e) {
        case Ellipse::k2X1D:
            return Error_Ellipse_2X1D(kSat1, kSat2, kMunich, kFrankfurt, kVienna, 50e-9, 100.0, 0.5,
                                      count);
        case Ellipse::kDTFO:
            return Error_Ellipse_DTFO(kSat1, kSat2, kFrankfurt, kVienna, 50e-9, 1.0, 100.0, 0.01,
                                      14.0e9, 11.7e9, 0.5, count);
        case Ellipse::k2DFO:
            return Error_Ellipse_2DFO(kSat1, kSat2, kSat3, kVienna, 1.0, 100.0, 0.01, 14.0e9, 0.5,
                                      count);
    }
    return nullptr;
}

const char* Name_Of(Map m) {
    return m == Map::k2X1D ? "2X1D" : m == Map::kDTFO ? "DTFO" : "2DFO";
}

const char* Name_Of(Ellipse e) {
    return e == Ellipse::k2X1D ? "2X1D" : e == Ellipse::kDTFO ? "DTFO" : "2DFO";
}

void PrintTo(Map m, std::ostream* os) {
    *os << Name_Of(m);
}

void PrintTo(Ellipse e, std::ostream* os) {
    *os << Name_Of(e);
}

// ---------------------------------------------------------------------------
// Grids that every map export refuses with std::bad_alloc.

struct Refused_Grid {
    const char* name;
    double area[4];
    double step;
    bool dimsWritten;  // refused at a working axis, after dims
    int nLat, nLon;    // dims then
};

const Refused_Grid kRefusedGrids[] = {
    {"ZeroStep", {0.0, 1.0, 0.0, 1.0}, 0.0, false, 0, 0},
    {"NaNStep", {0.0, 1.0, 0.0, 1.0}, kNaN, false, 0, 0},
    {"InfiniteMaxLat", {0.0, kInf, 0.0, 1.0}, 1.0, false, 0, 0},
    {"InfiniteMinLon", {0.0, 1.0, -kInf, 1.0}, 1.0, false, 0, 0},
    {"NaNBound", {kNaN, 1.0, 0.0, 1.0}, 1.0, false, 0, 0},
    {"CountAboveInt", {0.0, 1.0, 0.0, 1.0}, 1e-300, false, 0, 0},
    {"CountBelowInt", {0.0, -1.0, 0.0, 1.0}, 1e-300, false, 0, 0},
    {"ProductTooLarge", {0.0, 80.0, -180.0, 180.0}, 0.001, false, 0, 0},
    {"ProductJustTooLarge", {0.0, 16383.0, 0.0, 32767.0}, 1.0, false, 0, 0},  // 16384 * 32768 =
                                                                              // 0x20000000
    {"OneCountNegative", {0.0, -5.0, 0.0, 5.0}, 1.0, false, 0, 0},
    {"BothCountsNegative", {0.0, -2.0, 0.0, -2.0}, 1.0, true, -1, -1},
    {"ZeroTimesNegative", {10.0, 9.8, 0.0, -5.0}, 1.0, true, 0, -4},
    // No columns: the product is 0 however many rows; a row count is refused
    // at its axis when it fits an int, before dims when it does not.
    {"IntMaxRowsNoColumns", {0.0, 2147483646.0, 10.0, 9.8}, 1.0, true, 2147483647, 0},
    {"BeyondIntMaxRowsNoColumns", {0.0, 2147483647.0, 10.0, 9.8}, 1.0, false, 0, 0},
    {"IntMinRowsNoColumns", {0.0, -2147483649.5, 10.0, 9.8}, 1.0, true, -2147483647 - 1, 0},
    {"BeyondIntMinRowsNoColumns", {0.0, -2147483650.0, 10.0, 9.8}, 1.0, false, 0, 0},
    {"TooManyRowsNoColumns", {0.0, 536870911.0, 10.0, 9.8}, 1.0, true, 0x20000000, 0},
};

struct Refusal_Case {
    Map map;
    Refused_Grid grid;
};

void PrintTo(const Refusal_Case& c, std::ostream* os) {
    *os << Name_Of(c.map) << "_" << c.grid.name;
}

std::vector<Refusal_Case> Refusal_Cases() {
    std::vector<Refusal_Case> cases;
    for (Map m : {Map::k2X1D, Map::kDTFO, Map::k2DFO})
        for (const Refused_Grid& g : kRefusedGrids)
            cases.push_back({m, g});
    return cases;
}

class Refused : public ::testing::TestWithParam<Refusal_Case> {};

TEST_P(Refused, ThrowsBadAllocReleasesAllAndWritesDimsOnlyAfterTheResult) {
    const Refusal_Case& c = GetParam();
    int dims[2] = {kSentinel, kSentinel};
    const long live = g_live.load();
    EXPECT_THROW(Call_Map(c.map, c.grid.area, c.grid.step, dims), std::bad_alloc);
    EXPECT_EQ(g_live.load(), live) << "blocks left alive";
    if (c.grid.dimsWritten) {
        EXPECT_EQ(dims[0], c.grid.nLat);
        EXPECT_EQ(dims[1], c.grid.nLon);
    } else {
        EXPECT_EQ(dims[0], kSentinel);
        EXPECT_EQ(dims[1], kSentinel);
    }
}

INSTANTIATE_TEST_SUITE_P(AllMaps, Refused, ::testing::ValuesIn(Refusal_Cases()),
                         [](const ::testing::TestParamInfo<Refusal_Case>& p) {
                             return std::string(Name_Of(p.param.map)) + "_" + p.param.grid.name;
                         });

// ---------------------------------------------------------------------------
// The n-th allocation of a call fails, for every n until the call succeeds.

// A 4 x 5 grid over Germany and Austria.
const double kArea[4] = {46.0, 52.0, 9.0, 17.0};
constexpr double kStep = 2.0;

class Map_Fault : public ::testing::TestWithParam<Map> {};

TEST_P(Map_Fault, EachFailingAllocationReleasesAll) {
    const Map m = GetParam();
    int faults = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 100) << "the map call never completed";
        int dims[2] = {kSentinel, kSentinel};
        const long live = g_live.load();
        g_obtained = 0;
        g_failAt = n;
        double* r = nullptr;
        bool threw = false;
        try {
            r = Call_Map(m, kArea, kStep, dims);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_failAt = 0;
        if (!threw) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(dims[0], 4);
            EXPECT_EQ(dims[1], 5);
            freeBuff(r);
            EXPECT_EQ(g_live.load(), live) << "working storage left after success";
            break;
        }
        ++faults;
        EXPECT_EQ(g_live.load(), live) << "allocation " << n << " failed and blocks stayed alive";
        if (n == 1) {  // the result array itself: dims untouched
            EXPECT_EQ(dims[0], kSentinel);
            EXPECT_EQ(dims[1], kSentinel);
        } else {  // a working axis: dims already written
            EXPECT_EQ(dims[0], 4) << "allocation " << n;
            EXPECT_EQ(dims[1], 5) << "allocation " << n;
        }
    }
    EXPECT_GE(faults, 3) << "expected the result array and both axes to be obtained";
}

INSTANTIATE_TEST_SUITE_P(AllMaps, Map_Fault, ::testing::Values(Map::k2X1D, Map::kDTFO, Map::k2DFO),
                         [](const ::testing::TestParamInfo<Map>& p) { return Name_Of(p.param); });

class Ellipse_Fault : public ::testing::TestWithParam<Ellipse> {};

TEST_P(Ellipse_Fault, EachFailingAllocationReleasesAllAndLeavesCount) {
    const Ellipse e = GetParam();
    int faults = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 100) << "the ellipse call never completed";
        int count = kSentinel;
        const long live = g_live.load();
        g_failAt = n;
        double* r = nullptr;
        bool threw = false;
        try {
            r = Call_Ellipse(e, &count);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_failAt = 0;
        if (!threw) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(count, 1258);
            freeBuff(r);
            EXPECT_EQ(g_live.load(), live);
            break;
        }
        ++faults;
        EXPECT_EQ(g_live.load(), live) << "allocation " << n;
        EXPECT_EQ(count, kSentinel) << "count written by a call that threw";
    }
    EXPECT_GE(faults, 1);
}

INSTANTIATE_TEST_SUITE_P(AllEllipses, Ellipse_Fault,
                         ::testing::Values(Ellipse::k2X1D, Ellipse::kDTFO, Ellipse::k2DFO),
                         [](const ::testing::TestParamInfo<Ellipse>& p) {
                             return Name_Of(p.param);
                         });

// freeBuff of null does nothing, and an empty map is a real array.
TEST(Release, NullAndEmptyMap) {
    const long live = g_live.load();
    freeBuff(nullptr);
    const double area[4] = {10.0, 9.8, 0.0, 1.0};  // 0 rows, 11 columns
    int dims[2] = {kSentinel, kSentinel};
    double* r = Call_Map(Map::k2X1D, area, 0.1, dims);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 11);
    freeBuff(r);
    EXPECT_EQ(g_live.load(), live);
}

}  // namespace
