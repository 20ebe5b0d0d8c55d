/*
 * Computes the part of the 2X1D model that does not depend on the emitter, so Linearise_2X1D has
 * only the sight lines from the emitter left to find.
 */
#include "models/model_2x1d.h"

namespace gdop {

Model_2X1D Prepare_2X1D(const double* sat1, const double* sat2, const double* station1,
                        const double* station2, double sigmaTime, double sigmaSatPos) {
    Model_2X1D m{};
    m.s1 = Vec3_From(sat1);
    m.s2 = Vec3_From(sat2);
    m.g1 = Geo_To_ECEF(Geo_Point_From(station1));
    // G2 stays local: only its directions to the satellites enter the B rows, and H never uses it.
    const Vec3 g2 = Geo_To_ECEF(Geo_Point_From(station2));
    m.uG2S1 = Sight_Of(g2, m.s1).u;
    m.uG2S2 = Sight_Of(g2, m.s2).u;
    const double noise = 2.0 * Square(sigmaTime * kLightSpeed);
    m.r = {noise, 0.0, 0.0, 0.0, noise, 0.0, 0.0, 0.0, 0.0};
    const double pos = Square(sigmaSatPos);
    m.sPos = {pos, 0.0, 0.0, 0.0, pos, 0.0, 0.0, 0.0, pos};
    return m;
}

}  // namespace gdop
