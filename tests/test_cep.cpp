// The circular error probable against closed forms at both ends of its
// range, and its bounds in between.
#include <gtest/gtest.h>

#include <cmath>
#include <gdop/engine.hpp>
#include <ostream>
#include <string>

#include "support/test_support.h"

namespace {

struct Cep_Case {
    const char* name;
    double s1, s2;
    double expected;  // m, or NaN where only bounds are known
};

void PrintTo(const Cep_Case& c, std::ostream* os) {
    *os << c.name;
}

class Cep : public ::testing::TestWithParam<Cep_Case> {};

TEST_P(Cep, MatchesClosedFormOrBounds) {
    const Cep_Case& c = GetParam();
    const double r = gdop::Cep50(c.s1, c.s2);
    if (!std::isnan(c.expected)) {
        EXPECT_NEAR(r, c.expected, 1e-6 * c.s1);
    } else {
        // Between the 1-D value of the major axis and the circle of the major axis.
        EXPECT_GT(r, 0.6744897501960817 * c.s1);
        EXPECT_LT(r, 1.1774100225154747 * c.s1);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Cep,
                         ::testing::Values(
                             // Circle: sigma sqrt(2 ln 2).
                             Cep_Case{"circle", 1000.0, 1000.0, 1177.4100225154747},
                             // Segment: the 75 % point of the normal distribution.
                             Cep_Case{"segment", 1000.0, 0.0, 674.4897501960817},
                             Cep_Case{"nearly_segment", 1000.0, 1e-9, 674.4897501960817},
                             Cep_Case{"elongated", 5000.0, 1000.0, std::nan("")},
                             Cep_Case{"zero", 0.0, 0.0, 0.0}),
                         gdop_test::CaseName());

}  // namespace
