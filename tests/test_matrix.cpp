#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "linalg/matrix3.h"
#include "support/test_support.h"

namespace {

using gdop::Matrix3;

struct InverseCase {
    std::string name;
    Matrix3 m;
    bool completes;
    Matrix3 expected;  // the inverse, or what a stopped inversion leaves
    double tol;        // 0: exact
    friend void PrintTo(const InverseCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<InverseCase> InverseCases() {
    const Matrix3 id{1, 0, 0, 0, 1, 0, 0, 0, 1};
    return {
        {"Identity", id, true, id, 0.0},
        // first pivot is M(1,2), found before M(2,1) in row-major order
        {"Permutation", {0, 1, 0, 1, 0, 0, 0, 0, 1}, true, {0, 1, 0, 1, 0, 0, 0, 0, 1}, 0.0},
        // |M(1,1)| and |M(1,2)| tie: the first found is the pivot
        {"TieKeepsFirst",
         {2, -2, 1, 0, 1, 0, 0, 0, 1},
         true,
         {0.5, 1, -0.5, 0, 1, 0, 0, 0, 1},
         0.0},
        {"SmallButRegular",
         {1e-10, 0, 0, 0, 1e-10, 0, 0, 0, 1e-10},
         true,
         {1e10, 0, 0, 0, 1e10, 0, 0, 0, 1e10},
         1e-6},
        // the singular test is absolute: 1e-17 stops at step 1, untouched
        {"TinyIsSingular",
         {1e-17, 0, 0, 0, 1e-17, 0, 0, 0, 1e-17},
         false,
         {1e-17, 0, 0, 0, 1e-17, 0, 0, 0, 1e-17},
         0.0},
        {"Zero", {}, false, {}, 0.0},
        // rank 2: stops at step 3 with steps 1 and 2 applied, swaps not undone
        {"RankTwoStopsAtStepThree",
         {1, 2, 3, 2, 4, 6, 1, 1, 1},
         false,
         {0.25, -0.5, 0.5, -0.25, 1.5, 0.5, -0.5, 0.0, 0.0},
         1e-15},
    };
}

class MatrixInverse : public testing::TestWithParam<InverseCase> {};

TEST_P(MatrixInverse, GivesTheInverseOrStopsWhereExpected) {
    const InverseCase& c = GetParam();
    Matrix3 m = c.m;
    EXPECT_EQ(gdop::Matrix_Inverse(m), c.completes);
    for (int e = 0; e < 9; ++e) {
        if (c.tol == 0.0)
            EXPECT_EQ(m[e], c.expected[e]) << "element " << e;
        else
            EXPECT_NEAR(m[e], c.expected[e], c.tol * (1.0 + std::fabs(c.expected[e])))
                << "element " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixInverse, testing::ValuesIn(InverseCases()),
                         gdop_test::CaseName());

TEST(MatrixInverse, RandomMatricesTimesTheirInverseAreTheIdentity) {
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (int n = 0; n < 500; ++n) {
        Matrix3 a;
        for (double& e : a)
            e = u(rng);
        Matrix3 inv = a;
        ASSERT_TRUE(gdop::Matrix_Inverse(inv));
        Matrix3 prod;
        gdop::Matrix_Mul(a, inv, prod);
        // conditioning of random matrices is mild; allow for it
        double norm = 0.0;
        for (double e : inv)
            norm = std::fmax(norm, std::fabs(e));
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(prod[e], e % 4 == 0 ? 1.0 : 0.0, 1e-13 * (1.0 + norm)) << n;
    }
}

TEST(MatrixProducts, AgainstHandComputedValues) {
    const Matrix3 a{1, 2, 3, 4, 5, 6, 7, 8, 10};
    const Matrix3 b{2, 0, 1, -1, 3, 0, 0, 1, -2};
    Matrix3 ab, abt;
    gdop::Matrix_Mul(a, b, ab);
    gdop::Matrix_Mul_T(a, b, abt);
    EXPECT_EQ(ab, (Matrix3{0, 9, -5, 3, 21, -8, 6, 34, -13}));
    EXPECT_EQ(abt, (Matrix3{5, 5, -4, 14, 11, -7, 24, 17, -12}));
    Matrix3 z;
    gdop::Matrix_Mul(a, gdop::kZero3, z);
    EXPECT_EQ(z, gdop::kZero3);
    gdop::Matrix_Mul_T(a, gdop::kZero3, z);
    EXPECT_EQ(z, gdop::kZero3);
    gdop::Matrix_Mul_T(a, Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}, z);
    EXPECT_EQ(z, a);
}

// The sums are (a1 b1 + a2 b2) + a3 b3: a case where another order differs.
TEST(MatrixProducts, SumLeftToRight) {
    const Matrix3 a{1.0, 1e-16, -1.0, 0, 0, 0, 0, 0, 0};
    const Matrix3 b{1.0, 0, 0, 1.0, 0, 0, 1.0, 0, 0};
    Matrix3 c;
    gdop::Matrix_Mul(a, b, c);
    EXPECT_EQ(c[0], (1.0 + 1e-16) + -1.0);  // 0, where 1 + (1e-16 - 1) is not
    EXPECT_EQ(c[0], 0.0);
}

}  // namespace
