#include "ellipse/ellipse.h"

#include <cmath>

#include "core/buffer.h"

namespace gdop {

Ellipse_Shape Ellipse_Shape_Of(const Matrix3& p, double lon0, double lat0, double prob) {
    // This conversion, multiply then divide, differs in the last bits from
    // kDegToRad; the trace has always used it.
    const double lam = (lon0 * earth::kExportsPi) / 180.0;
    const double phi = (lat0 * earth::kExportsPi) / 180.0;
    const double sl = std::sin(lam), cl = std::cos(lam);
    const double sp = std::sin(phi), cp = std::cos(phi);
    const Matrix3 rot{-sl, cl, 0.0, -sp * cl, -sp * sl, cp, cp * cl, cp * sl, sp};
    Matrix3 prt;
    Matrix_Mul_T(p, rot, prt);
    Matrix3 pl;
    Matrix_Mul(rot, prt, pl);
    const double see = pl[0], snn = pl[4], sen = pl[1];

    const double d = see - snn;
    // atan2 keeps the major axis on the larger variance in every quadrant
    // and gives 0 for a circle.
    const double theta = 0.5 * std::atan2(sen + sen, d);
    const double k2 = std::log(1.0 - prob) * -2.0;
    const double sum = snn + see;
    const double root = std::sqrt(d * d + (sen * sen) * 4.0);
    double minor = sum - root;
    if (minor < 0.0) minor = 0.0;  // rounding of a one-dimensional error
    return {std::sqrt((root + sum) * k2 * 0.5), std::sqrt(minor * k2 * 0.5), theta, phi};
}

double* Ellipse_Points(const Matrix3& p, const Geo_Point& target, int* count, double prob) {
    const Ellipse_Shape e = Ellipse_Shape_Of(p, target.lon, target.lat, prob);
    double* out = New_Doubles(kEllipseDoubles);
    const double ct = std::cos(e.theta), st = std::sin(e.theta);
    // Rotate in metres on the local plane, then convert: a degree of
    // longitude is cos(lat) times shorter than one at the equator.
    const double eastRadius = kEquatorialRadius * std::cos(e.phi);
    for (int i = 0; i < kEllipseDoubles; i += 2) {
        const double t = i * 0.01;
        const double x = std::sin(t) * e.a1;
        const double y = std::cos(t) * e.a2;
        const double east = x * ct - y * st;
        const double north = x * st + y * ct;
        out[i] = east * kRadToDeg / eastRadius + target.lon;
        out[i + 1] = north * kRadToDeg / kPolarRadius + target.lat;
    }
    *count = kEllipseDoubles;
    return out;
}

}  // namespace gdop
