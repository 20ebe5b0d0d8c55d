// ephemeris -- satellite trajectories from ephemeris files: CCSDS Orbit
// Ephemeris Messages (OEM, KVN text, versions 2.0 and 3.0) and CSV tables;
// and an OEM writer.
//
// An Ephemeris is a gdop::Trajectory: State_At(t) interpolates the samples
// around t as the file prescribes (Lagrange or Hermite of the file's
// degree; the CSV table by Hermite of degree 7), in the file's frame, and
// converts the result to ECEF (frames.h). The velocity is the derivative of
// the interpolated position, in ECEF the Earth-fixed velocity.
//
// Coverage. A time is served when it lies inside a segment's usable span
// (USEABLE_START_TIME..USEABLE_STOP_TIME, else START_TIME..STOP_TIME) and
// inside its samples; never extrapolated. Where segments overlap the later
// one is used. Between segments, and inside a segment where two samples lie
// more than kGapFactor times the segment's median step apart, is a gap:
// State_At refuses it with the file and the time.
//
// Limits. Files over kMaxFileBytes, or with more than kMaxSamples states,
// are refused before they are read in full (a 10^7-line file costs a
// second, not gigabytes). A segment with fewer samples than its degree
// needs is interpolated through all of them (at a lower degree).
//
// Errors. Every read error is a gdop::Input_Error "FILE:LINE: what", with
// nothing returned; State_At throws gdop::Input_Error "FILE: no state at
// TIME: why".
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdop/types.hpp"
#include "orbits/covariance.h"
#include "orbits/frames.h"
#include "orbits/interpolate.h"

namespace gdop::orbits {

inline constexpr std::size_t kMaxSamples = 2000000;
inline constexpr std::uintmax_t kMaxFileBytes = 256u << 20;
inline constexpr double kGapFactor = 4.0;

// One covariance of an OEM's COVARIANCE_START..COVARIANCE_STOP section:
// in force from its epoch until the next one's.
struct Covariance_Block {
    double t_utc_s = 0.0;
    bool rtn = false;            // on the RTN axes of the state (COV_REF_FRAME RTN, RSW, RIC)
    Frame frame = Frame::kItrf;  // otherwise in this frame
    Matrix6 c{};                 // m^2, m^2/s, m^2/s^2
    std::size_t line = 0;        // of its EPOCH, for messages
};

// One block of samples with one frame and interpolation (an OEM segment).
struct Segment {
    std::string object_name;  // OBJECT_NAME, may be empty
    std::string object_id;    // OBJECT_ID, may be empty
    Frame frame = Frame::kItrf;
    Method method = Method::kHermite;
    int degree = 7;
    double start_s = 0.0, stop_s = 0.0;  // usable span, UTC s
    std::vector<Sample> samples;         // strictly increasing times, UTC s; m, m/s in frame
};

class Ephemeris final : public Trajectory {
  public:
    // source names the file in messages. Segments as read (gaps are split
    // off by the readers); eop applies to inertial frames.
    // covariances: in increasing time (Parse_Oem checks them).
    Ephemeris(std::string source, std::vector<Segment> segments, Earth_Orientation eop = {},
              std::vector<Covariance_Block> covariances = {});

    // State_At -- ECEF state at t_utc_s. Throws gdop::Input_Error naming the
    // file and the time when t_utc_s is outside every segment or in a gap.
    State State_At(double t_utc_s) const override;
    // Span_Utc_s -- first and last time served (gaps inside are refused).
    std::array<double, 2> Span_Utc_s() const override;

    // Covariance_At -- the ECEF covariance (m, m/s) of the state at t_utc_s:
    // the latest block at or before t_utc_s, rotated to ECEF at t_utc_s
    // (covariance.h; RTN axes from State_At(t_utc_s)). Nothing when the file
    // has no covariance. Throws gdop::Input_Error naming the file when every
    // block is later than t_utc_s, or as State_At does.
    std::optional<Matrix6> Covariance_At(double t_utc_s) const;

    const std::string& source() const { return source_; }
    const std::vector<Covariance_Block>& covariances() const { return covariances_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const Earth_Orientation& earth_orientation() const { return eop_; }

  private:
    std::string source_;
    std::vector<Segment> segments_;
    Earth_Orientation eop_;
    std::vector<std::vector<double>> times_;  // each segment's sample times, for the search
    std::vector<Covariance_Block> covariances_;
};

// Read_Ephemeris -- the OEM or CSV file at path, told apart by content (an
// OEM starts with CCSDS_OEM_VERS, a CSV table with its header line).
// Throws gdop::Input_Error naming the file and line.
Ephemeris Read_Ephemeris(const std::string& path, const Earth_Orientation& eop = {});

// Parse_Oem -- an OEM in KVN from text; source names it in messages.
// Positions and velocities are read in km and km/s and kept in m and m/s;
// accelerations are read past. Covariance sections (EPOCH, optional
// COV_REF_FRAME, then the 21 lower-triangular values in six rows of 1..6,
// km^2, km^2/s, km^2/s^2) are kept in m: COV_REF_FRAME as Frame_From_Name,
// or RTN (also RSW, RIC), or the segment's REF_FRAME when missing. A block
// with a row of the wrong length, fewer or more than 21 values, an unknown
// frame, epochs not increasing or a matrix that is no covariance
// (Covariance_Problem) is refused with the file and line. TIME_SYSTEM UTC, TAI,
// TT or GPS (converted to UTC by ERFA's leap seconds); CENTER_NAME EARTH;
// REF_FRAME as Frame_From_Name; INTERPOLATION LAGRANGE, HERMITE or LINEAR
// with INTERPOLATION_DEGREE (default HERMITE 7 when both are missing).
Ephemeris Parse_Oem(std::string_view text, const std::string& source,
                    const Earth_Orientation& eop = {});

// Parse_Csv -- a table whose first line is
// time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps, then one state per line (ISO
// 8601 UTC time, ECEF m and m/s). Lines starting with '#' and blank lines
// are skipped.
Ephemeris Parse_Csv(std::string_view text, const std::string& source);

// Write_Oem -- the segments as an OEM version 2.0 in KVN (states in km and
// km/s, shortest round-trip decimals; times to the microsecond), one
// segment block each, TIME_SYSTEM UTC, CENTER_NAME EARTH. Parse_Oem reads
// it back to the same states within a rounding of the km/m scaling.
void Write_Oem(std::ostream& out, const std::vector<Segment>& segments,
               const std::string& originator = "gdop");

// Write_Oem_File -- the same into path, written beside it and renamed into
// place, so a failure leaves no partial file. Throws gdop::Input_Error.
void Write_Oem_File(const std::string& path, const std::vector<Segment>& segments,
                    const std::string& originator = "gdop");

}  // namespace gdop::orbits
