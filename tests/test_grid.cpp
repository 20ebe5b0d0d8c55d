/*
 * Checks how an area and a step become a latitude-longitude grid: the node counts, the accumulated
 * axes, the row-major map and the inputs that are refused. ScanOf runs Scan_Area with a callback
 * that copies the axes and lets Scan_Rows fill each node with its own longitude, so the layout can
 * be compared node by node. The refused inputs go to Scan_Area directly and must end in
 * std::bad_alloc before the callback runs, with the dimensions either written or left untouched.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "support/test_support.h"

namespace {

using gdop::Grid_Axes;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scans an area and records what the scan laid out.
struct Scan {
    // No accepted case expects -7, so a dimension that the scan leaves unwritten fails the
    // comparison.
    std::array<int, 2> dims{-7, -7};
    std::vector<double> lat, lon, values;
};

// The axes are copied inside the callback, where the scan hands them out. The callback has to run
// for an empty grid too: the case with 0 rows still expects 11 longitudes.
Scan ScanOf(const std::array<double, 4>& area, double step) {
    Scan s;
    auto rows = [&s](const Grid_Axes& g, int row0, int row1, double* out) {
        s.lat.assign(g.lat.get(), g.lat.get() + g.nLat);
        s.lon.assign(g.cols.lon.get(), g.cols.lon.get() + g.cols.n);
        // each node's value is its geocentric longitude (deg), to check placement
        gdop::Scan_Rows(
            g, row0, row1,
            [](const gdop::Vec3& t) { return std::atan2(t.y, t.x) * 180.0 / 3.141592653589793; },
            out);
    };
    // The returned array belongs to the caller, hence the delete[] once its values are copied.
    double* map = gdop::Scan_Area(area.data(), step, s.dims.data(), rows);
    const long n = static_cast<long>(s.dims[0]) * s.dims[1];
    s.values.assign(map, map + n);
    delete[] map;
    return s;
}

struct CountCase {
    std::string name;
    std::array<double, 4> area;
    double step;
    int nLat, nLon;
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

// The counts fit (max - min) / step + 1 cut toward zero. For 0.6 / 0.1 the quotient is
// 5.999999999999999 in doubles, so 6 nodes and not 7; for bounds 10.0 and 9.8 the sum is about
// -0.99999, which gives 0.
std::vector<CountCase> CountCases() {
    return {
        {"OneNodeWhenBoundsMeet", {10.0, 10.0, 20.0, 20.0}, 0.5, 1, 1},
        {"TruncatedNotRounded", {0.0, 1.0, 0.0, 1.0}, 0.3, 4, 4},
        {"QuotientJustBelowAnInteger", {0.0, 0.6, 0.0, 0.6}, 0.1, 6, 6},
        {"TwentyOneRows", {0.0, 2.0, 5.0, 5.0}, 0.1, 21, 1},
        {"ReversedByLessThanTwoStepsIsEmpty", {10.0, 9.8, 0.0, 1.0}, 0.1, 0, 11},
        {"TwoByThree", {45.0, 46.0, 7.0, 9.0}, 1.0, 2, 3},
    };
}

class GridCounts : public testing::TestWithParam<CountCase> {};

TEST_P(GridCounts, CountsAxesAndLayout) {
    const CountCase& c = GetParam();
    const std::array<double, 4> area = c.area;
    const Scan s = ScanOf(area, c.step);
    EXPECT_EQ(area, c.area);  // only read
    EXPECT_EQ(s.dims[0], c.nLat);
    EXPECT_EQ(s.dims[1], c.nLon);
    // The sizes are asserted, not just expected, because the loops below index by the expected
    // counts.
    ASSERT_EQ(s.lat.size(), static_cast<size_t>(c.nLat));
    ASSERT_EQ(s.lon.size(), static_cast<size_t>(c.nLon));
    // axes by repeated addition from the minimum
    double v = c.area[0];
    // Exact equality needs the same running sum here; i * step can differ from it in the last
    // bits.
    for (int i = 0; i < c.nLat; ++i, v += c.step)
        EXPECT_EQ(s.lat[i], v) << i;
    v = c.area[2];
    for (int j = 0; j < c.nLon; ++j, v += c.step)
        EXPECT_EQ(s.lon[j], v) << j;
    // row-major by latitude rows: node (i, j) at i*nLon + j holds lon[j]
    for (int i = 0; i < c.nLat; ++i)
        for (int j = 0; j < c.nLon; ++j)
            EXPECT_NEAR(s.values[static_cast<size_t>(i * c.nLon + j)], s.lon[j], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, GridCounts, testing::ValuesIn(CountCases()), gdop_test::CaseName());

TEST(GridAxes, AccumulatedRowsFallWhereTheSumsFall) {
    Scan s = ScanOf({0.0, 1.0, 0.0, 0.0}, 0.3);
    ASSERT_EQ(s.lat.size(), 4u);
    EXPECT_LT(s.lat[3], 0.9);  // 0.6 + 0.3 in doubles is just below 0.9
    EXPECT_EQ(s.lat[3], 0.6 + 0.3);
    s = ScanOf({0.0, 2.0, 0.0, 0.0}, 0.1);
    EXPECT_GT(s.lat.back(), 2.0);  // the 21st row lies just above the maximum
    s = ScanOf({0.0, 0.6, 0.0, 0.0}, 0.1);
    EXPECT_LT(s.lat.back(), 0.55);  // 0.6 is no row although inside the area
}

struct RefusalCase {
    std::string name;
    std::array<double, 4> area;
    double step;
    bool dimsWritten;
    std::array<int, 2> dims;  // when written
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// The limit falls on the product of the counts: 16384 * 32768 is 0x20000000, the number
// New_Doubles refuses below. Counts of -1 and -1 give 1, and 0 and -4 give 0, so those two cases
// pass a check of the product and expect the dimensions written before the refusal.
std::vector<RefusalCase> RefusalCases() {
    return {
        {"NegativeCount", {0.0, -2.0, 0.0, 1.0}, 0.1, false, {}},
        {"ZeroStepEqualBounds", {1.0, 1.0, 1.0, 1.0}, 0.0, false, {}},
        {"ZeroStep", {0.0, 1.0, 0.0, 1.0}, 0.0, false, {}},
        {"NaNStep", {0.0, 1.0, 0.0, 1.0}, kNaN, false, {}},
        {"NaNBound", {kNaN, 1.0, 0.0, 1.0}, 0.1, false, {}},
        {"InfiniteBound", {0.0, kInf, 0.0, 1.0}, 0.1, false, {}},
        {"CountBeyond32Bits", {0.0, 1e10, 0.0, 0.0}, 1.0, false, {}},
        {"ProductAtLimit", {0.0, 16383.0, 0.0, 32767.0}, 1.0, false, {}},        // 2^14 * 2^15
        {"ProductWrapsIn32Bits", {0.0, 65535.0, 0.0, 65535.0}, 1.0, false, {}},  // 2^32
        {"BothNegativeProductPositive", {0.0, -2.0, 0.0, -2.0}, 1.0, true, {-1, -1}},
        {"ZeroTimesNegative", {10.0, 9.8, 0.0, -5.0}, 1.0, true, {0, -4}},
    };
}

class GridRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(GridRefusals, FailLikeExhaustedMemory) {
    const RefusalCase& c = GetParam();
    std::array<int, 2> dims{-7, -7};
    bool called = false;
    auto rows = [&called](const Grid_Axes&, int, int, double*) { called = true; };
    EXPECT_THROW(gdop::Scan_Area(c.area.data(), c.step, dims.data(), rows), std::bad_alloc);
    EXPECT_FALSE(called);
    if (c.dimsWritten)
        EXPECT_EQ(dims, c.dims);
    else
        EXPECT_EQ(dims, (std::array<int, 2>{-7, -7}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GridRefusals, testing::ValuesIn(RefusalCases()),
                         gdop_test::CaseName());

TEST(GridRefusals, ElementCountRule) {
    // 0x20000000 - 1 elements would be 4 GiB; check the count rule alone
    EXPECT_THROW(gdop::New_Doubles(0x20000000), std::bad_alloc);
    EXPECT_THROW(gdop::New_Doubles(-1), std::bad_alloc);
    // Zero elements still give a non-null pointer, which is released like any other.
    double* p = gdop::New_Doubles(0);
    EXPECT_NE(p, nullptr);
    delete[] p;
    p = gdop::New_Doubles(3);
    EXPECT_EQ(p[0] + p[1] + p[2], 0.0);
    delete[] p;
}

}  // namespace
