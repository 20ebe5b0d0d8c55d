// The circular error probable against closed forms at both ends of its
// range, and in between against the probability of the circle computed
// another way (in polar coordinates, where the radial integral is closed).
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
    double expected;  // m, or NaN where only the probability is checked
};

// P(|e| < r) for a 2-D normal error with one-sigma axes s1, s2 > 0: over
// the direction t, the radial integral of the density closes to
// (1 - exp(-r^2 q / 2)) / q with q = cos^2 t / s1^2 + sin^2 t / s2^2. The
// integrand is smooth and periodic, so the trapezoidal rule converges
// geometrically; 20000 points resolve axis ratios down to about 1/100.
double Held_Polar(double r, double s1, double s2) {
    const int n = 20000;
    const double pi = 3.14159265358979323846;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * pi * k / n;
        const double c = std::cos(t) / s1, s = std::sin(t) / s2;
        const double q = c * c + s * s;
        sum += -std::expm1(-0.5 * r * r * q) / q;
    }
    return sum * (2.0 * pi / n) / (2.0 * pi * s1 * s2);
}

void PrintTo(const Cep_Case& c, std::ostream* os) {
    *os << c.name;
}

class Cep : public ::testing::TestWithParam<Cep_Case> {};

TEST_P(Cep, MatchesClosedFormOrBounds) {
    const Cep_Case& c = GetParam();
    const double r = gdop::Cep50(c.s1, c.s2);
    if (!std::isnan(c.expected)) {
        EXPECT_NEAR(r, c.expected, 1e-12 * c.expected);
    } else {
        // Between the 1-D value of the major axis and the circle of the major axis.
        EXPECT_GT(r, 0.6744897501960817 * c.s1);
        EXPECT_LT(r, 1.1774100225154747 * c.s1);
        // Half the probability within r: dP/dr is about 0.5 / r here, so
        // 1e-13 in P is about 2e-13 relative in r.
        EXPECT_NEAR(Held_Polar(r, c.s1, c.s2), 0.5, 1e-13);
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
                             Cep_Case{"half", 2.0, 1.0, std::nan("")},
                             Cep_Case{"thin", 1e6, 2e4, std::nan("")},
                             Cep_Case{"nearly_circle", 1000.0, 999.0, std::nan("")},
                             // Scale alone: the circle of a millimetre.
                             Cep_Case{"small_circle", 1e-3, 1e-3, 1.1774100225154747e-3},
                             Cep_Case{"zero", 0.0, 0.0, 0.0}),
                         gdop_test::CaseName());

}  // namespace
