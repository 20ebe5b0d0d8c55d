// vec3 -- ECEF vectors and the line-of-sight helpers shared by the models.
//
// Lengths sum the squared components in the order z, y, x; unit vectors
// multiply each component by the reciprocal of the length; dot products
// sum x, y, z. The models' results depend on these orders to the last bit.
#pragma once

#include <cmath>

namespace gdop {

struct Vec3 {
    double x, y, z;
};

inline Vec3 Vec3_From(const double* p) {
    return {p[0], p[1], p[2]};
}

inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(double k, const Vec3& v) {
    return {k * v.x, k * v.y, k * v.z};
}

inline double Dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// Line of sight from a to b: d(a,b) = |b - a| (m) and u(a->b), a unit vector.
struct Sight {
    double d;
    Vec3 u;
};

inline Sight Sight_Of(const Vec3& a, const Vec3& b) {
    const Vec3 v = b - a;
    const double d = std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x);
    const double inv = 1.0 / d;
    return {d, {v.x * inv, v.y * inv, v.z * inv}};
}

// perp(v, u) = v - (v.u) u: the part of a velocity v across the unit vector u.
inline Vec3 Perp(const Vec3& v, const Vec3& u) {
    const double r = Dot(v, u);
    return {v.x - r * u.x, v.y - r * u.y, v.z - r * u.z};
}

}  // namespace gdop
