#include "orbits/frames.h"

#include <erfa.h>
#include <erfam.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "orbits/time_utc.h"

namespace gdop::orbits {

namespace {

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The two-part Julian dates ERFA takes at t_utc_s.
struct Dates {
    double tt1, tt2;    // TT
    double ut11, ut12;  // UT1
};

Dates Dates_At(double t_utc_s, double ut1_utc_s) {
    // Through the calendar: on a day with a leap second ERFA's UTC day
    // fraction spans 86401 s, which POSIX seconds of that day do not.
    Dates d{};
    if (!std::isfinite(t_utc_s) || std::fabs(t_utc_s) > 2.5e11)
        throw std::runtime_error("time " + Format_Utc(t_utc_s) +
                                 " is outside ERFA's range for Earth orientation");
    // Whole seconds apart from the fraction, so that the clock fields are
    // exact and the fraction keeps its digits.
    const double whole = std::floor(t_utc_s);
    const double frac = t_utc_s - whole;
    const long long secs = static_cast<long long>(whole);
    long long day = secs / 86400, in_day = secs % 86400;
    if (in_day < 0) {
        in_day += 86400;
        day -= 1;
    }
    const int hour = static_cast<int>(in_day / 3600), minute = static_cast<int>(in_day / 60 % 60);
    const double second = static_cast<double>(in_day % 60) + frac;
    int iy = 0, im = 0, id = 0;
    double fd = 0.0, utc1 = 0.0, utc2 = 0.0, tai1 = 0, tai2 = 0;
    if (eraJd2cal(2440587.5, static_cast<double>(day), &iy, &im, &id, &fd) != 0 ||
        eraDtf2d("UTC", iy, im, id, hour, minute, second, &utc1, &utc2) < 0 ||
        eraUtctai(utc1, utc2, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &d.tt1, &d.tt2) != 0 ||
        eraUtcut1(utc1, utc2, ut1_utc_s, &d.ut11, &d.ut12) < 0)
        throw std::runtime_error("time " + Format_Utc(t_utc_s) +
                                 " is outside ERFA's range for Earth orientation");
    return d;
}

// The terrestrial rotation splits into a fast part, the Earth's turn by
// the angle theta (ERA, or GMST for TEME) about the pole, and slow parts:
// M = W R3(theta) Q, with W the polar motion and Q the celestial-to-
// intermediate rotation (precession-nutation and frame bias; identity for
// TEME). The derivative keeps both: dM/dt = W (dtheta/dt) R3'(theta) Q +
// W R3(theta) dQ/dt, dQ/dt by a central difference over an hour (Q moves by
// 1e-11 rad/s; its largest nutation term has a period of 13.7 days).
struct Parts {
    double w[3][3];  // polar motion
    double theta;    // rotation angle, rad
    double rate;     // dtheta/dt, rad/s
    double q[3][3];  // celestial to intermediate
};

Parts Parts_At(Frame f, const Dates& d, const Earth_Orientation& eop) {
    Parts p{};
    const double xp = eop.polar_x_arcsec * ERFA_DAS2R, yp = eop.polar_y_arcsec * ERFA_DAS2R;
    eraPom00(xp, yp, eraSp00(d.tt1, d.tt2), p.w);
    switch (f) {
        case Frame::kItrf:
            eraIr(p.q);
            eraIr(p.w);
            return p;
        case Frame::kGcrf:
            eraC2i06a(d.tt1, d.tt2, p.q);
            p.theta = eraEra00(d.ut11, d.ut12);
            p.rate = kEarthRotation_rad_s;
            return p;
        case Frame::kEme2000: {
            // r_gcrs = B^T r_j2000, with B the frame bias GCRS -> J2000.
            double rb[3][3], rp[3][3], rbp[3][3], bt[3][3], c2i[3][3];
            eraBp06(ERFA_DJ00, 0.0, rb, rp, rbp);
            eraTr(rb, bt);
            eraC2i06a(d.tt1, d.tt2, c2i);
            eraRxr(c2i, bt, p.q);
            p.theta = eraEra00(d.ut11, d.ut12);
            p.rate = kEarthRotation_rad_s;
            return p;
        }
        case Frame::kTeme:
            // TEME -> pseudo Earth-fixed by the 1982 sidereal time (the
            // convention of SGP4), at its rate d(GMST)/d(UT1).
            eraIr(p.q);
            p.theta = eraGmst82(d.ut11, d.ut12);
            p.rate = kGmst82Rate_rad_s;
            return p;
    }
    return p;
}

}  // namespace

std::optional<Frame> Frame_From_Name(std::string_view name) {
    const std::string u = Upper(name);
    if (u.rfind("ITRF", 0) == 0) {
        // ITRF, ITRF-93, ITRF93, ITRF2000, ITRF_2014, ITRF-2020 ...
        std::string rest = u.substr(4);
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '_')) rest.erase(0, 1);
        for (char c : rest)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        if (rest.size() == 0 || rest.size() == 2 || rest.size() == 4) return Frame::kItrf;
        return std::nullopt;
    }
    if (u == "GCRF" || u == "ICRF") return Frame::kGcrf;
    if (u == "EME2000" || u == "J2000") return Frame::kEme2000;
    if (u == "TEME") return Frame::kTeme;
    return std::nullopt;
}

const char* Frame_Name(Frame f) {
    switch (f) {
        case Frame::kItrf:
            return "ITRF";
        case Frame::kGcrf:
            return "GCRF";
        case Frame::kEme2000:
            return "EME2000";
        case Frame::kTeme:
            return "TEME";
    }
    return "?";
}

Rotation Ecef_Rotation(Frame f, double t_utc_s, const Earth_Orientation& eop) {
    Rotation r{};
    Parts p = Parts_At(f, Dates_At(t_utc_s, eop.ut1_utc_s), eop);
    const double c = std::cos(p.theta), s = std::sin(p.theta);
    // R3(theta) and its derivative with respect to theta.
    double r3[3][3] = {{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}};
    double d3[3][3] = {{-s, c, 0.0}, {-c, -s, 0.0}, {0.0, 0.0, 0.0}};
    double w[3][3], q[3][3], wr[3][3];
    eraCr(p.w, w);
    eraCr(p.q, q);
    eraRxr(w, r3, wr);
    eraRxr(wr, q, r.m);
    if (f == Frame::kItrf) return r;
    double fast[3][3], wd[3][3], slow[3][3], dq[3][3];
    eraRxr(w, d3, wd);
    eraRxr(wd, q, fast);
    if (f == Frame::kTeme) {
        eraZr(dq);
    } else {
        constexpr double h = 3600.0;
        const Parts a = Parts_At(f, Dates_At(t_utc_s + h, eop.ut1_utc_s), eop);
        const Parts b = Parts_At(f, Dates_At(t_utc_s - h, eop.ut1_utc_s), eop);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                dq[i][j] = (a.q[i][j] - b.q[i][j]) / (2.0 * h);
    }
    eraRxr(wr, dq, slow);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.dm_dt[i][j] = p.rate * fast[i][j] + slow[i][j];
    return r;
}

void To_Ecef(Frame f, double t_utc_s, const Earth_Orientation& eop, std::array<double, 3>& pos_m,
             std::array<double, 3>& vel_mps) {
    if (f == Frame::kItrf) return;
    const Rotation r = Ecef_Rotation(f, t_utc_s, eop);
    std::array<double, 3> p{}, v{};
    for (int i = 0; i < 3; ++i) {
        double pi = 0.0, vi = 0.0, wi = 0.0;
        for (int j = 0; j < 3; ++j) {
            pi += r.m[i][j] * pos_m[j];
            vi += r.m[i][j] * vel_mps[j];
            wi += r.dm_dt[i][j] * pos_m[j];
        }
        p[i] = pi;
        v[i] = vi + wi;
    }
    pos_m = p;
    vel_mps = v;
}

}  // namespace gdop::orbits
