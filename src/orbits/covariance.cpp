/*
 * Carries 6x6 position-velocity covariances from orbit axes or another frame to the Earth-fixed
 * frame, and checks whether a matrix can be a covariance. Each conversion builds a linear map T of
 * the state error and has Transform form T C T^T. Matrices are row-major with position at indices
 * 0 to 2 and velocity at 3 to 5, so the diagonal sits at 7k. Covariance_Problem scales its input
 * to correlations and tests the eigenvalues, returning an empty string when it finds nothing
 * wrong.
 */
#include "orbits/covariance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace gdop::orbits {

namespace {

using Vec = std::array<double, 3>;

Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec Unit(const Vec& a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // The negated test also catches a NaN length. A zero vector yields NaN axes, so the failure
    // shows in the covariances built on them instead of passing as a direction.
    if (!(n > 0.0)) return {NAN, NAN, NAN};
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The 6x6 map of a state's errors from axes a (rows) to ECEF, with the
// Earth-fixed velocity's -Omega x dr when inertial is set.
Matrix6 Axes_Map(const Axes3& a, bool inertial) {
    Matrix6 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[6 * i + j] = a[j][i];
            t[6 * (i + 3) + j + 3] = a[j][i];
        }
    if (inertial) {
        // -Omega x (A^T dr): rows of [Omega]x = [[0, -w, 0], [w, 0, 0], [0, 0, 0]].
        const double w = kEarthRotation_rad_s;
        // A position error along axis j has ECEF components a[j], so the x velocity takes w times
        // its y part and the y velocity -w times its x part.
        for (int j = 0; j < 3; ++j) {
            t[6 * 3 + j] = w * a[j][1];
            t[6 * 4 + j] = -w * a[j][0];
        }
    }
    return t;
}

// Eigenvalues of the symmetric s by cyclic Jacobi rotations.
std::array<double, 6> Eigenvalues(Matrix6 s) {
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 6; ++p)
            for (int q = p + 1; q < 6; ++q)
                off += s[6 * p + q] * s[6 * p + q];
        if (off < 1e-30) break;
        for (int p = 0; p < 6; ++p)
            for (int q = p + 1; q < 6; ++q) {
                const double apq = s[6 * p + q];
                if (apq == 0.0) continue;
                const double theta = (s[6 * q + q] - s[6 * p + p]) / (2.0 * apq);
                // The smaller root keeps the rotation within 45 degrees, which helps the sweeps
                // converge. For a block [[1, 0.5], [0.5, 1]], theta is 0 and t is 1, leaving 0.5
                // and 1.5 on the diagonal.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                for (int k = 0; k < 6; ++k) {
                    const double akp = s[6 * k + p], akq = s[6 * k + q];
                    s[6 * k + p] = c * akp - sn * akq;
                    s[6 * k + q] = sn * akp + c * akq;
                }
                for (int k = 0; k < 6; ++k) {
                    const double apk = s[6 * p + k], aqk = s[6 * q + k];
                    s[6 * p + k] = c * apk - sn * aqk;
                    s[6 * q + k] = sn * apk + c * aqk;
                }
            }
    }
    std::array<double, 6> e{};
    for (int k = 0; k < 6; ++k)
        e[static_cast<std::size_t>(k)] = s[7 * k];
    return e;
}

const char* const kElement[6] = {"x", "y", "z", "vx", "vy", "vz"};

}  // namespace

Axes3 Rtn_Axes(const std::array<double, 3>& pos_m, const std::array<double, 3>& vel_mps) {
    const double w = kEarthRotation_rad_s;
    // Omega x r with Omega = (0, 0, w).
    const Vec inertial = {vel_mps[0] - w * pos_m[1], vel_mps[1] + w * pos_m[0], vel_mps[2]};
    const Vec r = Unit(pos_m);
    // The orbit plane comes from the inertial velocity, since the Earth-fixed one includes the
    // rotation of the frame. The transverse axis needs no scaling because n and r are
    // perpendicular unit vectors.
    const Vec n = Unit(Cross(pos_m, inertial));
    return {r, Cross(n, r), n};
}

Matrix6 Transform(const Matrix6& t, const Matrix6& c) {
    Matrix6 tc{}, out{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k)
                sum += t[6 * i + k] * c[6 * k + j];
            tc[6 * i + j] = sum;
        }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k)
                sum += tc[6 * i + k] * t[6 * j + k];
            out[6 * i + j] = sum;
        }
    // Exactly symmetric, whatever the rounding of the two halves.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < i; ++j)
            out[6 * j + i] = out[6 * i + j];
    return out;
}

Matrix6 Diagonal_Rtn(const Axes3& rtn, const std::array<double, 3>& sigma_pos_m,
                     const std::array<double, 3>& sigma_vel_mps) {
    Matrix6 d{};
    for (int k = 0; k < 3; ++k) {
        d[7 * k] =
            sigma_pos_m[static_cast<std::size_t>(k)] * sigma_pos_m[static_cast<std::size_t>(k)];
        d[7 * (k + 3)] =
            sigma_vel_mps[static_cast<std::size_t>(k)] * sigma_vel_mps[static_cast<std::size_t>(k)];
    }
    // Without the Omega term the velocity sigmas describe the Earth-fixed velocity error directly,
    // and position sigmas add nothing to it.
    return Transform(Axes_Map(rtn, false), d);
}

Matrix6 Rtn_To_Ecef(const Matrix6& c_rtn, const Axes3& rtn) {
    return Transform(Axes_Map(rtn, true), c_rtn);
}

Matrix6 Frame_To_Ecef(const Matrix6& c, Frame f, double t_utc_s, const Earth_Orientation& eop) {
    if (f == Frame::kItrf) return c;
    const Rotation r = Ecef_Rotation(f, t_utc_s, eop);
    Matrix6 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[6 * i + j] = r.m[i][j];
            t[6 * (i + 3) + j + 3] = r.m[i][j];
            // Differentiating R r gives R v + dR/dt r, so a position error also shifts the ECEF
            // velocity.
            t[6 * (i + 3) + j] = r.dm_dt[i][j];
        }
    return Transform(t, c);
}

std::string Covariance_Problem(const Matrix6& c) {
    for (const double v : c) {
        if (!std::isfinite(v)) return "a value is not finite";
        if (std::fabs(v) > 1e30)
            return "a value is beyond any orbit's error (over 1e30 in m and s)";
    }
    std::array<double, 6> scale{};
    for (int k = 0; k < 6; ++k) {
        const double v = c[7 * k];
        if (v < 0.0) return std::string("the variance of ") + kElement[k] + " is negative";
        scale[static_cast<std::size_t>(k)] = v > 0.0 ? 1.0 / std::sqrt(v) : 0.0;
    }
    Matrix6 rho{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double v = c[6 * i + j];
            // This has to be caught before scaling: the zero scale would wipe the covariance out
            // of rho and hide it from the eigenvalue test.
            if (i != j && v != 0.0 && (c[7 * i] == 0.0 || c[7 * j] == 0.0))
                return std::string("the variance of ") + kElement[c[7 * i] == 0.0 ? i : j] +
                       " is zero but its covariances are not";
            // Variances 4 and 9 with covariance 7 give 7 / (2 * 3) = 1.17, whose eigenvalue 1 -
            // 1.17 = -0.17 is rejected below; covariance 3 gives 0.5 and passes.
            rho[6 * i + j] =
                v * scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
        }
    const std::array<double, 6> e = Eigenvalues(rho);
    const double low = *std::min_element(e.begin(), e.end());
    // A singular covariance is allowed, and rounding can push its zero eigenvalue slightly below
    // zero.
    if (low < -1e-9) {
        std::ostringstream m;
        m << "not positive semi-definite (its correlation matrix has the eigenvalue " << low << ")";
        return m.str();
    }
    return {};
}

Matrix6 Lower_Triangle(const double* values21, double scale) {
    Matrix6 c{};
    int k = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
            // The input runs row by row: values21[4] is row 2, column 1, stored at c[13] and
            // mirrored to c[8]. One scale serves position and velocity entries alike.
            c[6 * i + j] = values21[k] * scale;
            c[6 * j + i] = c[6 * i + j];
        }
    return c;
}

}  // namespace gdop::orbits
