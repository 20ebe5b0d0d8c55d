// frames -- satellite states from an ephemeris's reference frame to ECEF
// (ITRF), with ERFA's IAU 2006/2000A routines.
//
// Earth orientation. The conversion from an inertial frame needs UT1 and the
// pole's position, which only observation gives (IERS Bulletin A). Without
// them UT1 = UTC and the pole is at the ITRF pole:
//   - UT1-UTC (|UT1-UTC| < 0.9 s) turns the Earth by 7.292e-5 rad/s times it:
//     0.9 s moves a geostationary satellite (r = 42164 km) by 2.77 km along
//     its track in ECEF, and its sub-satellite point by 0.0038 deg of longitude.
//   - Polar motion (x_p, y_p, up to about 0.5 arcsec) tilts ECEF against the
//     Earth's axis: 0.5 arcsec is 2.4e-6 rad, 100 m at geostationary radius,
//     15 m at the ground.
// An ephemeris already in ITRF needs neither; the settings have no effect on it.
//
// Time scales. UTC to TAI by ERFA's leap-second table (eraDat), TT = TAI +
// 32.184 s, UT1 = UTC + UT1-UTC. Dates before 1960 are refused by ERFA and
// reported as errors.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "gdop/earth.hpp"

namespace gdop::orbits {

enum class Frame {
    kItrf,     // ITRF and its realisations (ITRF-93, ITRF2000, ITRF2014, ...), ECEF
    kGcrf,     // Geocentric Celestial Reference Frame
    kEme2000,  // mean equator and equinox of J2000.0 (GCRF by the frame bias)
    kTeme,     // true equator, mean equinox: the frame of TLE/SGP4 states
};

// Frame_From_Name -- a CCSDS REF_FRAME value ("ITRF", "ITRF-93", "ITRF2014",
// "ITRF_2020", "GCRF", "EME2000", "J2000", "TEME"; case-insensitive).
// Returns nothing for any other name.
std::optional<Frame> Frame_From_Name(std::string_view name);
const char* Frame_Name(Frame f);

// Earth orientation parameters for the conversion from an inertial frame.
struct Earth_Orientation {
    double ut1_utc_s = 0.0;       // UT1 - UTC, s
    double polar_x_arcsec = 0.0;  // x_p of the celestial intermediate pole, arcsec
    double polar_y_arcsec = 0.0;  // y_p, arcsec
};

// Ecef_Matrix -- the rotation r_ecef = M r_frame at t_utc_s and its time
// derivative dM/dt (1/s), so that v_ecef = M v_frame + dM/dt r_frame.
// Throws std::runtime_error when ERFA refuses the date.
struct Rotation {
    double m[3][3];
    double dm_dt[3][3];
};
Rotation Ecef_Rotation(Frame f, double t_utc_s, const Earth_Orientation& eop);

// To_Ecef -- pos_m, vel_mps (m, m/s in frame f at t_utc_s) to ECEF position
// and Earth-fixed velocity. ITRF states are returned unchanged.
// Throws std::runtime_error when ERFA refuses the date.
void To_Ecef(Frame f, double t_utc_s, const Earth_Orientation& eop, std::array<double, 3>& pos_m,
             std::array<double, 3>& vel_mps);

// Earth's rotation rate, rad/s of UT1: d(ERA)/d(UT1) (gdop/earth.hpp).
inline constexpr double kEarthRotation_rad_s = earth::kRotation_rad_s;
// Rate of the 1982 Greenwich mean sidereal time, rad/s of UT1:
// 2 pi (1 + 8640184.812866 / (36525 * 86400)) / 86400.
inline constexpr double kGmst82Rate_rad_s = 7.292115855306589e-5;

}  // namespace gdop::orbits
