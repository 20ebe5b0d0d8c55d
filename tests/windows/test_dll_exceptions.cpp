// A C++ host of gdop.dll, linked through its import library: a refused
// grid reaches it as std::bad_alloc, with dims as the exports document.
//
// Only a 64-bit host can receive it. The 32-bit DLL unwinds with the DWARF
// unwinder that is linked into it, which knows no frames outside the DLL:
// the exception cannot leave, and std::terminate ends the host instead.
// That is why C, Delphi, .NET and every 32-bit host use gdop_nothrow.dll;
// the 32-bit cases below show the process ending, in a child process.
#include <gdop/gdop.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

const double kSat1[3] = {41523612.0, 7321734.0, 0.0};
const double kSat2[3] = {41084310.0, 9485032.0, 0.0};
const double kStation1[3] = {11.58, 48.14, 520.0};
const double kStation2[3] = {8.68, 50.11, 110.0};

struct Refused_Grid {
    std::string name;
    double area[4];
    double step;
    bool dimsWritten;  // result array obtained, then an axis refused
    int dims[2];
};

std::vector<Refused_Grid> Refused_Grids() {
    return {
        {"NegativeLatitudeCount", {10.0, 0.0, 0.0, 10.0}, 1.0, false, {0, 0}},
        {"ZeroStep", {0.0, 10.0, 0.0, 10.0}, 0.0, false, {0, 0}},
        {"TwoToThe29Nodes", {0.0, 16383.0, 0.0, 32767.0}, 1.0, false, {0, 0}},
        {"ProductBeyond32Bits", {-90.0, 90.0, -180.0, 180.0}, 0.001, false, {0, 0}},
        {"TwoNegativeCounts", {4.0, 0.0, 4.0, 0.0}, 1.0, true, {-3, -3}},
    };
}

void PrintTo(const Refused_Grid& g, std::ostream* os) {
    *os << g.name;
}

class DllRefusedGrid : public ::testing::TestWithParam<Refused_Grid> {};

double* Map_Of(const Refused_Grid& g, int* dims) {
    return GDOP_Matrix_2X1D(kSat1, kSat2, kStation1, kStation2, g.area, g.step, 50e-9, 100.0, dims);
}

#if defined(_WIN64)
TEST_P(DllRefusedGrid, ThrowsBadAllocIntoTheHost) {
    const Refused_Grid& g = GetParam();
    int dims[2] = {-7777, -7777};
    EXPECT_THROW(Map_Of(g, dims), std::bad_alloc);
    if (g.dimsWritten) {
        EXPECT_EQ(dims[0], g.dims[0]);
        EXPECT_EQ(dims[1], g.dims[1]);
    } else {
        EXPECT_EQ(dims[0], -7777);
        EXPECT_EQ(dims[1], -7777);
    }
    // The DLL keeps working after the exception.
    const double area[4] = {45.0, 46.0, 10.0, 11.0};
    double* map =
        GDOP_Matrix_2X1D(kSat1, kSat2, kStation1, kStation2, area, 1.0, 50e-9, 100.0, dims);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 2);
    EXPECT_TRUE(std::isfinite(map[3]));
    freeBuff(map);
}
#else
TEST_P(DllRefusedGrid, EndsThe32BitHostInsteadOfReachingIt) {
    const Refused_Grid& g = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int dims[2];
            try {
                Map_Of(g, dims);
            } catch (const std::bad_alloc&) {
                std::exit(0);  // would be caught: not dead
            }
        },
        "terminate called after throwing an instance of .std::bad_alloc.");
}
#endif

INSTANTIATE_TEST_SUITE_P(Grids, DllRefusedGrid, ::testing::ValuesIn(Refused_Grids()),
                         [](const ::testing::TestParamInfo<Refused_Grid>& p) {
                             return p.param.name;
                         });

}  // namespace
