// status_rows -- the pass after a map row's values: which nodes do not see
// every satellite (their values set to NaN) and each node's status, in
// lanes of any width.
//
// The horizon test of each lane is the per-node test of geo/visibility.h
// (For_Hidden_In_Row: the node placed by Geo_Row_Of and Geo_Combine, the
// geodetic up of the same angles, Sees_All's comparisons on squares), the
// same IEEE operations in the same order, so every lane decides exactly as
// that test decides; comparisons with NaN decide as its ordered ones do.
// A group whose nodes all see every satellite and all have a finite value
// (the common case) is marked with one store.
//
// Templates over a lane set (linalg/lanes.h), instantiated once per unit
// compiled for an instruction set (status.cpp, status_avx2.cpp,
// status_avx512.cpp). The row's part (Horizon_Row_Of) is formed by the
// baseline unit and handed in, so no inline function of another unit is
// compiled for a wider instruction set than its callers run.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "geo/geo.h"
#include "geo/visibility.h"
#include "linalg/lanes.h"

namespace gdop {

// Status codes, as the engine's Node_Status holds them.
inline constexpr std::uint8_t kStatusValue = 0, kStatusNotVisible = 1, kStatusNoFix = 2;

// One map row's results, n nodes each: values (in: the kernel's; out: NaN
// where the node does not see every satellite), each source's values
// (likewise), and the status codes written (value, not visible, or no fix
// where the value is not finite).
struct Status_Row {
    double* gdop;
    double* const* sources;
    int n_sources;
    std::uint8_t* status;
};

// The row's part of the node and of its geodetic up, as For_Hidden_In_Row
// forms them.
struct Horizon_Row {
    Geo_Row row;
    double sinLat;
};

inline Horizon_Row Horizon_Row_Of(double latDeg) {
    return {Geo_Row_Of(latDeg, 0.0), std::sin(latDeg * kDegToRad)};
}

// Hidden_Lanes -- the lanes whose node does not see every satellite of h
// (h.n > 0); the nodes at the longitudes whose cosines and sines are
// cosLon, sinLon on row r.
template <class L>
Lane_Mask<L> Hidden_Lanes(const Horizon_Test& h, const Horizon_Row& r, Lane<L> cosLon,
                          Lane<L> sinLon) {
    using V = Lane<L>;
    const V cosLat = V::Set(r.row.cosLat), nh = V::Set(r.row.nh), zero = V::Set(0.0);
    const V px = cosLon * nh * cosLat, py = sinLon * nh * cosLat;
    const V ux = cosLat * cosLon, uy = cosLat * sinLon, uz = V::Set(r.sinLat);
    const V sin2 = V::Set(h.sin2Min);
    Lane_Mask<L> hidden = zero > zero;
    for (int k = 0; k < h.n; ++k) {
        const V vx = V::Set(h.sat[k].x) - px, vy = V::Set(h.sat[k].y) - py;
        const V vz = V::Set(h.sat[k].z) - V::Set(r.row.z);
        const V d2 = (vz * vz + vy * vy) + vx * vx;
        const V vertical = (vx * ux + vy * uy) + vz * uz;
        const V lhs = vertical * vertical, rhs = sin2 * d2;
        hidden = hidden | Not_Gt(d2, zero);
        // Sees_All: above a positive minimum up and steep enough; below a
        // negative one up, or down but not too steeply.
        if (h.sinMin >= 0.0)
            hidden = hidden | Not_Ge(vertical, zero) | Not_Ge(lhs, rhs);
        else
            hidden = hidden | (Not_Ge(vertical, zero) & Not_Ge(rhs, lhs));
    }
    return hidden;
}

// Group_Bits -- for the kW = L::kWidth nodes at cosLon[0..kW), sinLon,
// gdop: the bits of the lanes hidden from some satellite of h, and of the
// lanes whose value is finite.
template <class L>
void Group_Bits(const Horizon_Test& h, const Horizon_Row& r, const double* cosLon,
                const double* sinLon, const double* gdop, int& hidden, int& finite) {
    using V = Lane<L>;
    finite = Bits(V::Set(HUGE_VAL) > Abs(V::Load(gdop)));
    hidden = h.n > 0 ? Bits(Hidden_Lanes<L>(h, r, V::Load(cosLon), V::Load(sinLon))) : 0;
}

// Mark_Group -- nodes [j, j + count) of out marked from their group's bits
// (a template over L only so that each instruction set's unit has its own
// copy).
template <class L>
void Mark_Group(int j, int count, int hidden, int finite, const Status_Row& out) {
    const double nan = static_cast<double>(NAN);  // the macros: no inline function here
    for (int l = 0; l < count; ++l) {
        const bool off = (hidden >> l) & 1, value = (finite >> l) & 1;
        out.status[j + l] = off ? kStatusNotVisible : value ? kStatusValue : kStatusNoFix;
        if (!off) continue;
        out.gdop[j + l] = nan;
        for (int q = 0; q < out.n_sources; ++q)
            out.sources[q][j + l] = nan;
    }
}

// Mark_Row -- the n nodes of row r (Horizon_Row_Of its latitude; height 0)
// at the longitudes whose cosines and sines are cosLon, sinLon, marked as
// Status_Row says against h (no satellites: every node sees), in groups of
// L's width. The last nodes go through one more group, copied into it
// beside padding whose lanes are dropped: every lane's operations are its
// own, so the copies decide as in place, and no narrower code is needed.
template <class L>
void Mark_Row(const Horizon_Test& h, const Horizon_Row& r, int n, const double* cosLon,
              const double* sinLon, const Status_Row& out) {
    constexpr int kW = L::kWidth;
    constexpr int kAll = (1 << kW) - 1;
    int hidden = 0, finite = 0, j = 0;
    for (; j + kW <= n; j += kW) {
        Group_Bits<L>(h, r, cosLon + j, sinLon + j, out.gdop + j, hidden, finite);
        if (hidden == 0 && finite == kAll)
            std::memset(out.status + j, kStatusValue, kW);
        else
            Mark_Group<L>(j, kW, hidden, finite, out);
    }
    if (j == n) return;
    // Aligned in so many words: GCC aligns such arrays for its own 64-byte
    // moves, and AddressSanitizer's fake stack frames honour only a stated
    // alignment (unstated, the moves fault there).
    alignas(64) double c[kW], s[kW], g[kW];
    for (int l = 0; l < kW; ++l) {
        const bool real = j + l < n;
        c[l] = real ? cosLon[j + l] : 1.0;
        s[l] = real ? sinLon[j + l] : 0.0;
        g[l] = real ? out.gdop[j + l] : 0.0;
    }
    Group_Bits<L>(h, r, c, s, g, hidden, finite);
    Mark_Group<L>(j, n - j, hidden, finite, out);
}

}  // namespace gdop
