#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "linalg/propagate.h"
#include "support/test_support.h"

namespace {

using gdop::Error_Term;
using gdop::Matrix3;

// A random measurement problem shaped like the library's: two measurement
// rows and a surface row, diagonal R with R33 = 0, B rows 3 zero, S = s I.
struct Problem {
    Matrix3 h, r;
    Matrix3 s1, s2;
    Matrix3 b[3];
    bool second[3];  // the term uses s2 rather than s1
};

Problem RandomProblem(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p{};
    for (double& e : p.h)
        e = u(rng);
    p.r = {std::fabs(u(rng)), 0, 0, 0, std::fabs(u(rng)), 0, 0, 0, 0};
    const double a = std::fabs(u(rng)), b = std::fabs(u(rng));
    p.s1 = {a, 0, 0, 0, a, 0, 0, 0, a};
    p.s2 = {b, 0, 0, 0, b, 0, 0, 0, b};
    for (int t = 0; t < 3; ++t) {
        for (int e = 0; e < 6; ++e)
            p.b[t][e] = u(rng);
        p.second[t] = t == 2;
    }
    return p;
}

// P of the first n terms; p by value since H is consumed.
Matrix3 P(Problem p, std::size_t n = 3) {
    Error_Term terms[3];
    for (std::size_t t = 0; t < n; ++t)
        terms[t] = {p.b[t], p.second[t] ? &p.s2 : &p.s1};
    return gdop::Propagate_Covariance(p.h, p.r, terms, n);
}

double MaxDiff(const Matrix3& a, const Matrix3& b) {
    double d = 0.0;
    for (int e = 0; e < 9; ++e)
        d = std::fmax(d, std::fabs(a[e] - b[e]));
    return d;
}

double MaxAbs(const Matrix3& a) {
    double d = 0.0;
    for (double e : a)
        d = std::fmax(d, std::fabs(e));
    return d;
}

class Propagation : public testing::Test {
  protected:
    std::mt19937_64 rng{42};
};

TEST_F(Propagation, NoErrorGivesZero) {
    Problem p = RandomProblem(rng);
    p.r = {};
    p.s1 = p.s2 = {};
    const Matrix3 c = P(p);
    for (double e : c)
        EXPECT_EQ(e, 0.0);
    EXPECT_EQ(gdop::Gdop_Of(c), 0.0);
}

TEST_F(Propagation, IdentityHGivesQ) {
    Problem p = RandomProblem(rng);
    p.h = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix3 q = p.r;
    for (int t = 0; t < 3; ++t) {  // B S B^T by hand, S = s I
        const double s = p.second[t] ? p.s2[0] : p.s1[0];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    q[3 * r + c] += s * p.b[t][3 * r + k] * p.b[t][3 * c + k];
    }
    const Matrix3 got = P(p);
    EXPECT_LE(MaxDiff(got, q), 1e-15 * MaxAbs(q));
    EXPECT_EQ(got[8], 0.0);  // the surface row carries no noise
}

TEST_F(Propagation, ScalingVariancesByKSquaredScalesP) {
    for (int n = 0; n < 50; ++n) {
        const Problem p = RandomProblem(rng);
        Problem q = p;
        const double k2 = 3.7 * 3.7;
        for (double& e : q.r)
            e *= k2;
        for (double& e : q.s1)
            e *= k2;
        for (double& e : q.s2)
            e *= k2;
        Matrix3 scaled = P(p);
        for (double& e : scaled)
            e *= k2;
        EXPECT_LE(MaxDiff(P(q), scaled), 1e-13 * MaxAbs(scaled));
        EXPECT_TRUE(gdop_test::Close(gdop::Gdop_Of(P(q)), 3.7 * gdop::Gdop_Of(P(p)), 1e-13));
    }
}

// Sign changes that describe the same model leave P unchanged; those that
// change the correlations between the measurements do not.
TEST_F(Propagation, SignInvariances) {
    for (int n = 0; n < 50; ++n) {
        Problem p = RandomProblem(rng);
        const Matrix3 base = P(p);
        const double tol = 1e-12 * MaxAbs(base);

        Problem negB = p;
        for (double& e : negB.b[1])
            e = -e;
        EXPECT_LE(MaxDiff(P(negB), base), tol);

        Problem negH = p;
        for (int e = 0; e < 6; ++e)
            negH.h[e] = -negH.h[e];
        EXPECT_LE(MaxDiff(P(negH), base), tol);

        Problem oneRow = p;
        for (int e = 0; e < 3; ++e)
            oneRow.h[e] = -oneRow.h[e];
        EXPECT_GT(MaxDiff(P(oneRow), base), 1e-6 * MaxAbs(base));

        Problem oneBRow = p;
        for (int e = 0; e < 3; ++e)
            oneBRow.b[0][e] = -oneBRow.b[0][e];
        EXPECT_GT(MaxDiff(P(oneBRow), base), 1e-6 * MaxAbs(base));
    }
}

TEST_F(Propagation, ZeroTermChangesNothing) {
    const Problem p = RandomProblem(rng);
    Problem z = p;
    z.b[1] = {};
    Problem ref = p;  // the same problem without the zero term
    ref.b[1] = ref.b[2];
    ref.second[1] = ref.second[2];
    const Matrix3 expected = P(ref, 2);
    const Matrix3 got = P(z);
    for (int e = 0; e < 9; ++e)
        EXPECT_EQ(got[e], expected[e]) << "element " << e;
}

TEST_F(Propagation, SingularHGivesNaN) {
    Problem p = RandomProblem(rng);
    for (int e = 0; e < 3; ++e)
        p.h[3 + e] = p.h[e];  // two equal measurement rows
    for (double e : P(p))
        EXPECT_TRUE(std::isnan(e));
    p.h = {};
    for (double e : P(p))
        EXPECT_TRUE(std::isnan(e));
    EXPECT_TRUE(std::isnan(gdop::Gdop_Of(P(p))));
}

TEST_F(Propagation, NonFiniteInputPropagates) {
    Problem p = RandomProblem(rng);
    p.b[0][0] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(std::isfinite(gdop::Gdop_Of(P(p))));
}

}  // namespace
