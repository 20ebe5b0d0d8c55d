// keys -- the table of a scenario's keys and tables (gdop/keys.hpp). A new
// key is one row of kKeys (with its Key_Id in keys.h, in the same place);
// every front end picks it up from here.
#include "scenario/keys.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "geo/geo.h"
#include "scenario/check.h"

namespace gdop {

namespace {

// Upper end of the range for the step keys of [time] and [map], whose size the table does not
// limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ----------------------------------------------------- values and members

Key_Value To_Value(double v) {
    return v;
}
// An unset optional becomes the empty Key_Value, which Visit_Group skips and Check_Table leaves
// unchecked. That keeps "not given" apart from a stored 0.
Key_Value To_Value(const std::optional<double>& v) {
    return v ? Key_Value(*v) : Key_Value();
}
// A const char* would also land in this overload, because the built-in conversion from pointer to
// bool wins over building a std::string. Text therefore has to arrive as a std::string.
Key_Value To_Value(bool v) {
    return v;
}
Key_Value To_Value(const std::string& v) {
    return v;
}
Key_Value To_Value(const std::array<double, 3>& v) {
    return v;
}
// Same rule as for the optional number: a vector that was not given is reported as no value, not
// as three zeros.
Key_Value To_Value(const std::optional<std::array<double, 3>>& v) {
    return v ? Key_Value(*v) : Key_Value();
}

// The same words stand in the choices and the default of the noise_model row as separate literals
// that nothing compares with these constants, so a change has to be made in both places.
constexpr const char* kPerMeasurement = "per-measurement";
constexpr const char* kPerChannel = "per-channel";

// Whatever is not per-channel is written as per-measurement, which is also what the reading side
// falls back to, so a model written out and read in again stays the same.
Key_Value To_Value(Noise_Model m) {
    return std::string(m == Noise_Model::kPerChannel ? kPerChannel : kPerMeasurement);
}

// Writing and reading both take their words from Station_Legs_Name, so the two directions cannot
// drift apart.
Key_Value To_Value(Station_Legs l) {
    return std::string(Station_Legs_Name(l));
}

// Assigns only when v holds exactly the member's type. An empty or mismatched value leaves m as it
// was and reports nothing, so a wrong type has to be caught before a setter is called.
template <class T>
void From_Value(const Key_Value& v, T& m) {
    if (const T* x = std::get_if<T>(&v)) m = *x;
}
// Optionals need overloads of their own: Key_Value has no optional among its alternatives, so the
// template's get_if would not compile for them. An empty value does not clear the member; through
// this route it can be set or replaced, but not removed.
void From_Value(const Key_Value& v, std::optional<double>& m) {
    if (const double* x = std::get_if<double>(&v)) m = *x;
}
void From_Value(const Key_Value& v, std::optional<std::array<double, 3>>& m) {
    if (const auto* x = std::get_if<std::array<double, 3>>(&v)) m = *x;
}
// Only the exact word relayed selects kRelayed. Other text becomes kReferenced without an error,
// so the choices in the row have to be enforced before this runs.
void From_Value(const Key_Value& v, Station_Legs& m) {
    if (const std::string* x = std::get_if<std::string>(&v))
        m = *x == Station_Legs_Name(Station_Legs::kRelayed) ? Station_Legs::kRelayed
                                                            : Station_Legs::kReferenced;
}
// Works like the overload above, with per-measurement as the result for text it does not know.
void From_Value(const Key_Value& v, Noise_Model& m) {
    if (const std::string* x = std::get_if<std::string>(&v))
        m = *x == kPerChannel ? Noise_Model::kPerChannel : Noise_Model::kPerMeasurement;
}

// Where each group's members lie in a scenario (null: not there).
template <class V>
auto* At(V& v, int k) {
    // k is tested for a negative value before the cast, which would otherwise turn -1 into a huge
    // index. For a const vector the result points to const, which lets getters and setters share
    // this helper.
    return k >= 0 && static_cast<std::size_t>(k) < v.size() ? &v[static_cast<std::size_t>(k)]
                                                            : nullptr;
}
// Gives a pointer to the contained part, or null when there is none. It points into o itself, so
// it holds only until the part is reset or its scenario goes away.
template <class T>
auto* Opt(T& o) {
    return o ? &*o : nullptr;
}

// The At_ types have no state. Their function Of leads from a scenario and a place to the object
// that holds a row's member, and S is deduced as Scenario or const Scenario, so one body serves
// both setter and getter. Where the object is a fixed part of the scenario, as here, the place is
// ignored and the result is not null.
struct At_Top {
    template <class S>
    static S* Of(S& s, Key_Place) {
        return &s;
    }
};
// The group decides which list the index counts in: {kSatellite, 1} leads to sat2, while
// {kCandidate, 1} leads to the satellite inside the second candidate. This is what lets one set of
// satellite rows serve both.
struct At_Satellite {
    template <class S>
    static auto* Of(S& s, Key_Place p) {
        if (p.group != Key_Group::kCandidate) return At(s.satellites, p.index);
        auto* c = At(s.candidates, p.index);
        return c ? &c->satellite : nullptr;
    }
};
// The index is the slot, so station1 and station both lie at 0; the geometry decides which of the
// two names applies.
struct At_Station {
    template <class S>
    static auto* Of(S& s, Key_Place p) {
        return At(s.stations, p.index);
    }
};
struct At_Time {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return &s.time;
    }
};
struct At_Errors {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return &s.errors;
    }
};
// Null without a signal, so its keys then read as not held and setting one does nothing: the part
// has to be created before its keys are set. Emitter, reference, map and ellipse behave alike.
struct At_Signal {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return Opt(s.signal);
    }
};
struct At_Emitter {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return Opt(s.emitter);
    }
};
// The index counts the [[calibrator]] entries from 0, and one past the end gives null instead of
// reading outside the list.
struct At_Calibrator {
    template <class S>
    static auto* Of(S& s, Key_Place p) {
        return At(s.calibrators, p.index);
    }
};
struct At_Model {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return &s.model;
    }
};
struct At_Carriers {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return &s.carriers;
    }
};
struct At_Visibility {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return &s.visibility;
    }
};
struct At_Reference {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return Opt(s.reference);
    }
};
struct At_Map {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return Opt(s.area);
    }
};
struct At_Ellipse {
    template <class S>
    static auto* Of(S& s, Key_Place) {
        return Opt(s.target);
    }
};

// The way to the object and the member are both template arguments, so Get<A, M> is an ordinary
// function whose address fits the plain pointer in a row. A missing part gives an empty value.
template <class A, auto M>
Key_Value Get(const Scenario& s, Key_Place p) {
    const auto* r = A::Of(s, p);
    return r ? To_Value(r->*M) : Key_Value();
}
// Follows the same way as Get. A missing part and a value of the wrong type are both passed over
// in silence, so a caller cannot tell from here whether anything changed.
template <class A, auto M>
void Set(Scenario& s, Key_Place p, const Key_Value& v) {
    if (auto* r = A::Of(s, p)) From_Value(v, r->*M);
}

// The member a row fills: its get and set.
struct Member {
    // Filled in every row, as Check_Table and Visit_Group call it without testing for null.
    Key_Value (*get)(const Scenario&, Key_Place);
    // Null in rows such as geometry, ephemeris, replaces and the mean elements, so whoever calls
    // it has to test the pointer first.
    void (*set)(Scenario&, Key_Place, const Key_Value&);
};
// Being constexpr, it lets the whole of kKeys be a constant, which Keys_In_Order needs in order to
// examine the rows during compilation.
template <class A, auto M>
constexpr Member Field() {
    return {&Get<A, M>, &Set<A, M>};
}

// A number whose default 0 the scenario does not hold: files and the
// explorer's JSON stay as they were before the key.
template <class A, auto M>
Key_Value Get_Nonzero(const Scenario& s, Key_Place p) {
    const auto* r = A::Of(s, p);
    // NaN differs from 0.0 and is therefore returned, which lets Check_Table refuse it.
    return r && r->*M != 0.0 ? Key_Value(r->*M) : Key_Value();
}
// Only reading is special. The setter is the plain one, so storing 0 is allowed and makes the key
// vanish from what Visit_Scenario reports.
template <class A, auto M>
constexpr Member Nonzero_Field() {
    return {&Get_Nonzero<A, M>, &Set<A, M>};
}

// A channel's sigma, which a scenario with [signal] does not hold (the
// signal gives it).
template <auto M>
Key_Value Get_Channel(const Scenario& s, Key_Place p) {
    // Check_Table and Visit_Scenario both read through this, so beside a signal the two sigmas are
    // neither range-checked nor reported; Check_Errors looks at the fields themselves.
    return s.signal ? Key_Value() : Get<At_Errors, M>(s, p);
}
// The setter still writes to s.errors when a signal is present; the value then stays hidden from
// the getter.
template <auto M>
constexpr Member Channel_Field() {
    return {&Get_Channel<M>, &Set<At_Errors, M>};
}

// A satellite's motion: the keys of its ephemeris, of its mean elements, or
// of its fixed state, whichever describes it.
enum class Motion { kFixed, kEphemeris, kElements };
// Sorts a satellite's motion into one kind, so that only one of the three sets of keys reports
// values. m must not be null, and *m is filled only when there is a trajectory, so read it only
// after a result other than kFixed. An ephemeris path takes precedence over elements.
Motion Motion_Kind(const Satellite& sat, Motion_Source* m) {
    if (!sat.trajectory) return Motion::kFixed;
    *m = Motion_Of(*sat.trajectory);
    if (!m->ephemeris_path.empty()) return Motion::kEphemeris;
    return m->elements ? Motion::kElements : Motion::kFixed;  // another kind: as a fixed state
}

// Yields one field of the mean elements, or nothing for another kind of motion. Dereferencing
// m.elements further down relies on Motion_Kind, which returns kElements only after testing it.
template <auto M>
Key_Value Element(const Scenario& s, Key_Place p) {
    const Satellite* sat = At_Satellite::Of(s, p);
    Motion_Source m;
    if (!sat || Motion_Kind(*sat, &m) != Motion::kElements) return {};
    const Mean_Elements& el = *m.elements;
    return el.*M;
}
// Without the test of the kind, a satellite on an ephemeris or on mean elements would also report
// its stored state, as if a fixed position had been given beside them.
template <auto M>
Key_Value Fixed(const Scenario& s, Key_Place p) {
    const Satellite* sat = At_Satellite::Of(s, p);
    Motion_Source m;
    if (!sat || Motion_Kind(*sat, &m) != Motion::kFixed) return {};
    return To_Value(sat->state.*M);
}
// Fills the state only and leaves a trajectory in place, so moving a satellite from a trajectory
// to a fixed position takes more than this call.
template <auto M>
void Set_Fixed(Scenario& s, Key_Place p, const Key_Value& v) {
    if (Satellite* sat = At_Satellite::Of(s, p)) From_Value(v, sat->state.*M);
}
// The path is handed back by value, because the Motion_Source that holds it ends with this
// function.
Key_Value Ephemeris_Path(const Scenario& s, Key_Place p) {
    const Satellite* sat = At_Satellite::Of(s, p);
    Motion_Source m;
    if (!sat || Motion_Kind(*sat, &m) != Motion::kEphemeris) return {};
    return m.ephemeris_path;
}
// The candidate stores a slot number, and the table row turns it back into a name: slot 1 becomes
// sat2. Slot 2 has a table only under 2DFO, so under the other geometries the value is empty.
Key_Value Replaces(const Scenario& s, Key_Place p) {
    const Candidate* c = At(s.candidates, p.index);
    const Scenario_Table* t = c ? Table_Of(Key_Group::kSatellite, c->slot, s.geometry) : nullptr;
    return t ? Key_Value(std::string(t->name)) : Key_Value();
}
Key_Value Geometry_Of(const Scenario& s, Key_Place) {
    return std::string(Geometry_Name(s.geometry));
}

constexpr Member kSatName = Field<At_Satellite, &Satellite::name>();

// ------------------------------------------------------------- the rows

using G = Key_Group;
using K = Key_Kind;
using C = Key_Check;

// The arguments are positional, and neighbours such as help and more or lo and hi share a type, so
// the compiler does not notice a swap. Texts that do not apply are passed as empty strings, not
// null. The refused text starts empty and is filled by Refused, and the member is split into its
// two function pointers.
constexpr Scenario_Key Row_Of(Key_Id id, G g, const char* key, K kind, const char* unit,
                              const char* help, const char* more, unsigned geometries,
                              bool required, C check, double lo, double hi, const char* what,
                              const char* choices, const char* fallback, Member m) {
    return {static_cast<int>(id),
            g,
            key,
            kind,
            unit,
            help,
            more,
            geometries,
            required,
            check,
            lo,
            hi,
            what,
            choices,
            fallback,
            "",
            m.get,
            m.set};
}

// A plain key: no range, no choices.
constexpr Scenario_Key Plain(Key_Id id, G g, const char* key, K kind, const char* unit,
                             const char* help, const char* more, unsigned geometries, bool required,
                             const char* fallback, Member m) {
    // With C::kNone, Check_Value returns before any comparison, so the two zeros are placeholders
    // and not a range of [0, 0].
    return Row_Of(id, g, key, kind, unit, help, more, geometries, required, C::kNone, 0, 0, "", "",
                  fallback, m);
}

// A number with its accepted range.
constexpr Scenario_Key Ranged(Key_Id id, G g, const char* key, const char* unit, const char* help,
                              const char* more, unsigned geometries, bool required, C check,
                              double lo, double hi, const char* what, const char* fallback,
                              Member m) {
    // The range is enforced by Check_Value only when check asks for it. Under C::kOwn the bounds
    // are left for the key's own code to use, as Check_Area does with the rows of the map edges.
    return Row_Of(id, g, key, K::kNumber, unit, help, more, geometries, required, check, lo, hi,
                  what, "", fallback, m);
}

// k, refused by the geometries that do not read it because they `why`.
constexpr Scenario_Key Refused(Scenario_Key k, const char* why) {
    // The row arrives by value, so this changes a copy, and the call can wrap another builder
    // inside the constant table.
    k.refused = why;
    return k;
}

using I = Key_Id;

// Row indexes this array by Key_Id, so a row's place is part of its meaning. Order also shows
// outside: Check_Table reports the first bad value in row order, and Visit_Group passes values on
// in it. The satellite rows are written once and serve sat1 to sat3 and the candidates. A row
// marked kOwn gets no test from Check_Value, so a new one needs code of its own. The geometry mask
// switches a row off for checking and visiting alike, as for velocity_mps where no frequency
// differences are used.
constexpr Scenario_Key kKeys[] = {
    // The top level.
    Row_Of(I::kGeometry, G::kTop, "geometry", K::kChoice, "", "one of \"2X1D\", \"DTFO\", \"2DFO\"",
           "", kReadsAll, true, C::kNone, 0, 0, "", "2X1D|DTFO|2DFO", "", {&Geometry_Of, nullptr}),
    Plain(I::kName, G::kTop, "name", K::kText, "", "optional title for pictures and ellipse files",
          "", kReadsAll, false, "", Field<At_Top, &Scenario::name>()),

    // Satellites: sat1, sat2, sat3 and each of [[candidates]].
    Plain(I::kSatName, G::kSatellite, "name", K::kText, "", "optional label in pictures", "",
          kReadsAll, false, "the table's name", kSatName),
    Ranged(I::kSatLon, G::kSatellite, "geostationary_lon_deg", "deg",
           "orbital longitude of a geostationary satellite",
           "ECEF (r cos λ, r sin λ, 0) with r = 42164172 m; with inclination_deg the mean "
           "longitude of mean elements",
           kReadsAll, false, C::kOwn, -180.0, 360.0, "a longitude", "",
           {&Element<&Mean_Elements::geostationary_lon_deg>, nullptr}),
    Row_Of(I::kSatPosition, G::kSatellite, "position_m", K::kVector, "m",
           "ECEF position [x, y, z], m",
           "or: exactly one of geostationary_lon_deg and position_m; |position| from the Earth's "
           "surface to 1e9 m",
           kReadsAll, false, C::kOwn, kSemiMajor, kMaxSatelliteRadius,
           "a relay satellite's distance from the Earth's centre", "", "",
           {&Fixed<&State::pos_m>, &Set_Fixed<&State::pos_m>}),
    Row_Of(I::kSatVelocity, G::kSatellite, "velocity_mps", K::kVector, "m/s",
           "ECEF velocity [vx, vy, vz], m/s", "required beside a fixed position", kReadsFdoa, false,
           C::kOwn, kSatelliteSpeed.lo, kSatelliteSpeed.hi, kSatelliteSpeed.what, "", "",
           {&Fixed<&State::vel_mps>, &Set_Fixed<&State::vel_mps>}),
    Plain(I::kSatEphemeris, G::kSatellite, "ephemeris", K::kFile, "",
          "or: the satellite's motion from a file, relative to the scenario file",
          "a CCSDS OEM (.oem, KVN, version 2.0 or 3.0) or a CSV table; no other position or "
          "velocity key beside it",
          kReadsAll, false, "", {&Ephemeris_Path, nullptr}),
    Ranged(I::kSatInclination, G::kSatellite, "inclination_deg", "deg",
           "or: inclination of near-geostationary mean elements",
           "below 90; with geostationary_lon_deg (the mean longitude) and ascending_node_utc",
           kReadsAll, false, C::kOwn, 0.0, 90.0, "an inclination", "",
           {&Element<&Mean_Elements::inclination_deg>, nullptr}),
    Plain(I::kSatNode, G::kSatellite, "ascending_node_utc", K::kTime, "",
          "UTC time of the mean ascending node crossing",
          "when the mean argument of latitude is zero: the northward equator crossing of a "
          "circular orbit",
          kReadsAll, false, "", {&Element<&Mean_Elements::ascending_node_utc_s>, nullptr}),
    Ranged(I::kSatEccentricity, G::kSatellite, "eccentricity", "", "eccentricity of mean elements",
           "below 0.1 (near-geostationary)", kReadsAll, false, C::kOwn, 0.0, 0.1, "an eccentricity",
           "0", {&Element<&Mean_Elements::eccentricity>, nullptr}),
    Plain(I::kSatPerigee, G::kSatellite, "perigee_arg_deg", K::kNumber, "deg",
          "argument of perigee of mean elements", "", kReadsAll, false, "0",
          {&Element<&Mean_Elements::perigee_arg_deg>, nullptr}),
    Row_Of(I::kSatSigmaPosRtn, G::kSatellite, "sigma_pos_rtn_m", K::kVector, "m",
           "ephemeris position error [radial, along-track, cross-track], one-sigma, m",
           "replaces errors.sigma_sat_pos_m for this satellite; the axes from the position and the "
           "inertial velocity (ECEF velocity plus the Earth's rotation crossed with the position); "
           "refused beside an ephemeris that carries covariance blocks, which give the full 6x6",
           kReadsAll, false, C::kSigma, 0.0, 1.0e7, "a satellite position error", "", "",
           Field<At_Satellite, &Satellite::sigma_pos_rtn_m>()),
    Row_Of(I::kSatSigmaVelRtn, G::kSatellite, "sigma_vel_rtn_mps", K::kVector, "m/s",
           "ephemeris velocity error [radial, along-track, cross-track], one-sigma, m/s",
           "of the Earth-fixed velocity, on the axes of sigma_pos_rtn_m; replaces "
           "errors.sigma_sat_vel_mps for this satellite",
           kReadsFdoa, false, C::kSigma, 0.0, 1.0e4, "a satellite velocity error", "", "",
           Field<At_Satellite, &Satellite::sigma_vel_rtn_mps>()),
    Ranged(I::kSatSigmaDelay, G::kSatellite, "sigma_delay_s", "s",
           "transponder delay, one-sigma, s",
           "every path through this satellite longer by c times it; an error source of its own "
           "(delay_m)",
           kReadsTdoa, false, C::kSigma, 0.0, 1.0, "a transponder delay", "0",
           Nonzero_Field<At_Satellite, &Satellite::sigma_delay_s>()),
    Ranged(I::kSatSigmaTranslation, G::kSatellite, "sigma_translation_hz", "Hz",
           "transponder frequency-translation offset, one-sigma, Hz",
           "every frequency received through this satellite shifted by it; an error source of "
           "its own (translation_m)",
           kReadsFdoa, false, C::kSigma, 0.0, 1.0e6, "a translation offset", "0",
           Nonzero_Field<At_Satellite, &Satellite::sigma_translation_hz>()),
    Plain(I::kCandReplaces, G::kCandidate, "replaces", K::kText, "",
          "the satellite a candidate may take the place of", "sat1, sat2 or (2DFO) sat3", kReadsAll,
          false, "sat2", {&Replaces, nullptr}),

    // Stations.
    Plain(I::kStaName, G::kStation, "name", K::kText, "", "optional label", "", kReadsAll, false,
          "the table's name", Field<At_Station, &Station::name>()),
    Ranged(I::kStaLon, G::kStation, "lon_deg", "deg", "geodetic longitude, deg, east positive", "",
           kReadsAll, true, C::kBounds, -180.0, 360.0, "a longitude", "",
           Field<At_Station, &Station::lon_deg>()),
    Ranged(I::kStaLat, G::kStation, "lat_deg", "deg", "geodetic latitude, deg, north positive", "",
           kReadsAll, true, C::kBounds, -90.0, 90.0, "a latitude", "",
           Field<At_Station, &Station::lat_deg>()),
    Ranged(I::kStaHeight, G::kStation, "height_m", "m", "height above the ellipsoid, m", "",
           kReadsAll, false, C::kFinite, kStationHeight.lo, kStationHeight.hi, kStationHeight.what,
           "0", Field<At_Station, &Station::height_m>()),

    // [time].
    Plain(I::kTimeEpoch, G::kTime, "epoch_utc", K::kTime, "", "UTC time of a single map or ellipse",
          "a string or a TOML date-time", kReadsAll, false, "",
          Field<At_Time, &Time_Settings::epoch_utc_s>()),
    Plain(I::kTimeStart, G::kTime, "start_utc", K::kTime, "",
          "start of the window of timeline, map --over and compare", "", kReadsAll, false, "",
          Field<At_Time, &Time_Settings::start_utc_s>()),
    Plain(I::kTimeEnd, G::kTime, "end_utc", K::kTime, "", "end of the window", "", kReadsAll, false,
          "", Field<At_Time, &Time_Settings::end_utc_s>()),
    Ranged(I::kTimeStep, G::kTime, "step_s", "s", "step of the window, s", "", kReadsAll, false,
           C::kOwn, 0.0, kInf, "the step", "", Field<At_Time, &Time_Settings::step_s>()),
    Ranged(I::kTimeUt1, G::kTime, "ut1_utc_s", "s", "UT1-UTC, s",
           "used only to turn GCRF, EME2000 and TEME ephemerides to ECEF; 0.9 s turns the Earth "
           "by 6.6e-5 rad: 2.8 km along track at GEO",
           kReadsAll, false, C::kOwn, -1.0, 1.0, "UT1-UTC", "0",
           Field<At_Time, &Time_Settings::ut1_utc_s>()),
    Ranged(I::kTimePolarX, G::kTime, "polar_x_arcsec", "arcsec", "polar motion x, arcsec",
           "typically 0.5; 0.5 arcsec tilts ECEF by 2.4e-6 rad, 100 m at GEO, 15 m on the "
           "ground; from IERS Bulletin A for the date",
           kReadsAll, false, C::kOwn, -2.0, 2.0, "polar motion", "0",
           Field<At_Time, &Time_Settings::polar_x_arcsec>()),
    Ranged(I::kTimePolarY, G::kTime, "polar_y_arcsec", "arcsec", "polar motion y, arcsec", "",
           kReadsAll, false, C::kOwn, -2.0, 2.0, "polar motion", "0",
           Field<At_Time, &Time_Settings::polar_y_arcsec>()),

    // [errors]: one-sigma values.
    Ranged(I::kErrSigmaTime, G::kErrors, "sigma_time_s", "s",
           "timing error of one receiving channel, s", "", kReadsTdoa, true, C::kSigma, 0.0, 1.0,
           "a timing error", "", Channel_Field<&Errors::sigma_time_s>()),
    Ranged(I::kErrSigmaFreq, G::kErrors, "sigma_freq_hz", "Hz",
           "frequency error of one receiving channel, Hz", "", kReadsFdoa, true, C::kSigma, 0.0,
           1.0e6, "a frequency error", "", Channel_Field<&Errors::sigma_freq_hz>()),
    Ranged(I::kErrSigmaSatPos, G::kErrors, "sigma_sat_pos_m", "m",
           "satellite position error per ECEF coordinate, m", "", kReadsAll, true, C::kSigma, 0.0,
           1.0e7, "a satellite position error", "", Field<At_Errors, &Errors::sigma_sat_pos_m>()),
    Ranged(I::kErrSigmaSatVel, G::kErrors, "sigma_sat_vel_mps", "m/s",
           "satellite velocity error per ECEF coordinate, m/s", "", kReadsFdoa, true, C::kSigma,
           0.0, 1.0e4, "a satellite velocity error", "",
           Field<At_Errors, &Errors::sigma_sat_vel_mps>()),
    Row_Of(I::kErrNoiseModel, G::kErrors, "noise_model", K::kChoice, "",
           "how the receiving channels' errors combine",
           "per-measurement: two independent differences (the exports' model); per-channel: "
           "independent channels, so that differences sharing one are correlated",
           kReadsAll, false, C::kNone, 0, 0, "", "per-measurement|per-channel", "per-measurement",
           Field<At_Errors, &Errors::noise_model>()),

    // [signal]: the channels' sigmas from the signal.
    Ranged(I::kSigBandwidth, G::kSignal, "bandwidth_hz", "Hz", "the signal's bandwidth B, Hz",
           "flat over B; sigma_TDOA = sqrt(3)/(pi B sqrt(B T g)) s", kReadsAll, true, C::kPositive,
           1.0, 1.0e10, "a bandwidth", "", Field<At_Signal, &Signal::bandwidth_hz>()),
    Ranged(I::kSigIntegration, G::kSignal, "integration_s", "s", "coherent integration time T, s",
           "sigma_FDOA = sqrt(3)/(pi T sqrt(B T g)) Hz", kReadsAll, true, C::kPositive, 1.0e-9,
           1.0e5, "an integration time", "", Field<At_Signal, &Signal::integration_s>()),
    Ranged(I::kSigSnr, G::kSignal, "snr_db", "dB",
           "signal-to-noise ratio of each receiving channel in the bandwidth, dB",
           "g1 = g2 = 10^(snr_db/10); 1/g = (1/g1 + 1/g2 + 1/(g1 g2))/2; each channel's sigma is "
           "the bound over sqrt(2)",
           kReadsAll, true, C::kFinite, -60.0, 100.0, "a signal-to-noise ratio", "",
           Field<At_Signal, &Signal::snr_db>()),

    // [emitter]: the emitters' height.
    Ranged(I::kEmiHeight, G::kEmitter, "height_m", "m",
           "height of every map node and ellipse target above the ellipsoid, m",
           "the fix is held on the surface at that height", kReadsAll, false, C::kFinite, -500.0,
           1.0e5, "an emitter height", "0", Field<At_Emitter, &Emitter::height_m>()),
    Ranged(I::kEmiSigmaHeight, G::kEmitter, "sigma_height_m", "m",
           "uncertainty of that height, one-sigma, m",
           "on the surface constraint: an error source of its own (height_m)", kReadsAll, false,
           C::kSigma, 0.0, 1.0e4, "a height error", "0",
           Field<At_Emitter, &Emitter::sigma_height_m>()),
    Plain(I::kEmiTerrain, G::kEmitter, "terrain", K::kText, "",
          "or: a terrain model (DEM GeoTIFF) giving each node's height, relative to the scenario "
          "file",
          "heights above the ellipsoid on a north-up lon/lat grid, read through GDAL and sampled "
          "bilinearly; a map or target outside its extent is refused; not beside height_m",
          kReadsAll, false, "", Field<At_Emitter, &Emitter::terrain>()),

    // [model]: which physical system the measurements describe.
    Refused(Row_Of(I::kModelStationLegs, G::kModel, "station_legs", K::kChoice, "",
                   "how each satellite's leg to the station enters the measured differences",
                   "referenced: against the station's own signal looped back through each "
                   "satellite (the exports' model); relayed: the emitter's signal as it arrives, "
                   "both legs of a satellite adding",
                   kReadsTdoa, false, C::kOwn, 0, 0, "", "referenced|relayed", "referenced",
                   Field<At_Model, &Model_Settings::station_legs>()),
            "has no station leg"),

    // [carriers].
    Ranged(I::kCarUplink, G::kCarriers, "freq_uplink_hz", "Hz",
           "carrier on the emitter-satellite legs, Hz", "", kReadsFdoa, true, C::kPositive, 1.0e3,
           1.0e12, "a carrier frequency", "", Field<At_Carriers, &Carriers::freq_uplink_hz>()),
    Ranged(I::kCarDownlink, G::kCarriers, "freq_downlink_hz", "Hz",
           "carrier on the satellite-station legs, Hz", "", kReadsDTFO, true, C::kPositive, 1.0e3,
           1.0e12, "a carrier frequency", "", Field<At_Carriers, &Carriers::freq_downlink_hz>()),

    // [visibility].
    Plain(I::kVisEnabled, G::kVisibility, "enabled", K::kBool, "",
          "whether every node, the receiving station and the reference must see each satellite", "",
          kReadsAll, false, "true", Field<At_Visibility, &Visibility::enabled>()),
    Ranged(I::kVisMinElevation, G::kVisibility, "min_elevation_deg", "deg",
           "least elevation at which a satellite is seen, over the ellipsoid normal, deg", "",
           kReadsAll, false, C::kBounds, -90.0, 90.0, "an elevation", "0",
           Field<At_Visibility, &Visibility::min_elevation_deg>()),

    // [reference]: a calibration emitter at a known place.
    Ranged(I::kRefLon, G::kReference, "lon_deg", "deg",
           "geodetic longitude of the reference emitter, deg", "", kReadsAll, true, C::kBounds,
           -180.0, 360.0, "a longitude", "", Field<At_Reference, &Reference::lon_deg>()),
    Ranged(I::kRefLat, G::kReference, "lat_deg", "deg",
           "geodetic latitude of the reference emitter, deg", "", kReadsAll, true, C::kBounds,
           -90.0, 90.0, "a latitude", "", Field<At_Reference, &Reference::lat_deg>()),
    Ranged(I::kRefHeight, G::kReference, "height_m", "m",
           "height of the reference emitter above the ellipsoid, m", "", kReadsAll, false,
           C::kFinite, kStationHeight.lo, kStationHeight.hi, kStationHeight.what, "0",
           Field<At_Reference, &Reference::height_m>()),
    Ranged(I::kRefSigmaTime, G::kReference, "sigma_time_s", "s",
           "timing error of the reference's channels, s", "", kReadsTdoa, false, C::kSigma, 0.0,
           1.0, "a timing error", "the target's", Field<At_Reference, &Reference::sigma_time_s>()),
    Ranged(I::kRefSigmaFreq, G::kReference, "sigma_freq_hz", "Hz",
           "frequency error of the reference's channels, Hz", "", kReadsFdoa, false, C::kSigma, 0.0,
           1.0e6, "a frequency error", "the target's",
           Field<At_Reference, &Reference::sigma_freq_hz>()),

    // [[calibrator]]: transmitters at surveyed places.
    Ranged(I::kCalLon, G::kCalibrator, "lon_deg", "deg", "calibrator's longitude, deg", "",
           kReadsAll, true, C::kFinite, -180.0, 360.0, "a longitude", "",
           Field<At_Calibrator, &Calibrator::lon_deg>()),
    Ranged(I::kCalLat, G::kCalibrator, "lat_deg", "deg", "calibrator's latitude, deg", "",
           kReadsAll, true, C::kFinite, -90.0, 90.0, "a latitude", "",
           Field<At_Calibrator, &Calibrator::lat_deg>()),
    Ranged(I::kCalHeight, G::kCalibrator, "height_m", "m",
           "calibrator's height above the ellipsoid, m", "", kReadsAll, false, C::kFinite, -500.0,
           1.0e5, "a height", "0", Field<At_Calibrator, &Calibrator::height_m>()),
    Ranged(I::kCalSigmaTime, G::kCalibrator, "sigma_time_s", "s",
           "timing error of the calibrator's channels, s", "", kReadsTdoa, false, C::kSigma, 0.0,
           1.0, "a timing error", "the target's",
           Field<At_Calibrator, &Calibrator::sigma_time_s>()),
    Ranged(I::kCalSigmaFreq, G::kCalibrator, "sigma_freq_hz", "Hz",
           "frequency error of the calibrator's channels, Hz", "", kReadsFdoa, false, C::kSigma,
           0.0, 1.0e6, "a frequency error", "the target's",
           Field<At_Calibrator, &Calibrator::sigma_freq_hz>()),
    Ranged(I::kCalSigmaPos, G::kCalibrator, "sigma_pos_m", "m",
           "survey error of the calibrator's place per ECEF coordinate, one-sigma, m",
           "a term of its measurements' noise", kReadsAll, false, C::kSigma, 0.0, 1.0e5,
           "a survey error", "0", Field<At_Calibrator, &Calibrator::sigma_pos_m>()),

    // [map].
    Ranged(I::kMapLatMin, G::kMap, "lat_min_deg", "deg", "southern edge of the map, deg", "",
           kReadsAll, true, C::kOwn, -90.0, 90.0, "a latitude", "",
           Field<At_Map, &Area::lat_min_deg>()),
    Ranged(I::kMapLatMax, G::kMap, "lat_max_deg", "deg", "northern edge of the map, deg", "",
           kReadsAll, true, C::kOwn, -90.0, 90.0, "a latitude", "",
           Field<At_Map, &Area::lat_max_deg>()),
    Ranged(I::kMapLonMin, G::kMap, "lon_min_deg", "deg", "western edge of the map, deg", "",
           kReadsAll, true, C::kOwn, -360.0, 360.0, "a longitude", "",
           Field<At_Map, &Area::lon_min_deg>()),
    Ranged(I::kMapLonMax, G::kMap, "lon_max_deg", "deg", "eastern edge of the map, deg",
           "at most 360 deg east of lon_min_deg", kReadsAll, true, C::kOwn, -360.0, 360.0,
           "a longitude", "", Field<At_Map, &Area::lon_max_deg>()),
    Ranged(I::kMapStep, G::kMap, "step_deg", "deg", "grid step on both axes, deg", "", kReadsAll,
           true, C::kOwn, 0.0, kInf, "the grid step", "", Field<At_Map, &Area::step_deg>()),

    // [ellipse].
    Plain(I::kEllName, G::kEllipse, "name", K::kText, "", "optional name of the target", "",
          kReadsAll, false, "", Field<At_Ellipse, &Target::name>()),
    Ranged(I::kEllLon, G::kEllipse, "target_lon_deg", "deg", "longitude of the emitter, deg",
           "on the ellipsoid, height 0", kReadsAll, true, C::kOwn, -360.0, 360.0,
           "the target longitude", "", Field<At_Ellipse, &Target::lon_deg>()),
    Ranged(I::kEllLat, G::kEllipse, "target_lat_deg", "deg", "latitude of the emitter, deg", "",
           kReadsAll, true, C::kOwn, -90.0, 90.0, "the target latitude", "",
           Field<At_Ellipse, &Target::lat_deg>()),
    Ranged(I::kEllProbability, G::kEllipse, "probability", "",
           "probability held by the ellipse, 0 <= p < 1", "0.5, 0.95, ...", kReadsAll, true,
           C::kOwn, 0.0, 1.0, "the probability", "", Field<At_Ellipse, &Target::probability>()),
};

// Comparing each id with its index finds a swapped row or one left out in the middle. Comparing
// the size with kCount finds rows left out at the end, where the ids that remain would still
// match.
constexpr bool Keys_In_Order() {
    for (std::size_t k = 0; k < std::size(kKeys); ++k)
        if (kKeys[k].id != static_cast<int>(k)) return false;
    return std::size(kKeys) == static_cast<std::size_t>(Key_Id::kCount);
}
static_assert(Keys_In_Order(), "kKeys holds one row per Key_Id, in its order");

// ------------------------------------------------------------ the tables

int One(const Scenario&) {
    // For tables that are part of every scenario: they are visited once even when nothing in them
    // was set.
    return 1;
}
// Gives 0 or 1 for slot K, not the number of satellites: with two satellites, slots 0 and 1 give 1
// and slot 2 gives 0. The slot is a template argument because the count in a row is a plain
// function pointer that receives only the scenario.
template <int K>
int Satellite_Count(const Scenario& s) {
    return s.satellites.size() > static_cast<std::size_t>(K) ? 1 : 0;
}
// Slot 0 serves both station1 and station. Visit_Scenario tests the row's geometries before it
// counts, so only one of the two is visited.
template <int K>
int Station_Count(const Scenario& s) {
    return s.stations.size() > static_cast<std::size_t>(K) ? 1 : 0;
}
// Unlike the slot counters, this gives the length of the list, which Visit_Scenario walks from
// entry 0 to n - 1.
int Candidate_Count(const Scenario& s) {
    return static_cast<int>(s.candidates.size());
}
int Calibrator_Count(const Scenario& s) {
    return static_cast<int>(s.calibrators.size());
}
// M points to an optional member of Scenario, so a part that is absent counts 0 and its table is
// not visited at all.
template <auto M>
int Optional_Count(const Scenario& s) {
    return (s.*M).has_value() ? 1 : 0;
}

// Table indexes this array by Table_Id. The assertion below compares only the counts, so a new row
// has to be put at its id's place with care. The number after the group is the slot that Table_Of
// compares: 1 for sat2, 0 for station. Satellites_Needed and Stations_Needed count these rows, so
// a changed geometry mask also changes how many satellites or stations a scenario must have.
// Visiting follows the order of the rows.
constexpr Scenario_Table kTables[] = {
    {"", G::kTop, 0, kReadsAll, false, true, false, "", &One},
    {"sat1", G::kSatellite, 0, kReadsAll, false, true, false, "a relay satellite",
     &Satellite_Count<0>},
    {"sat2", G::kSatellite, 1, kReadsAll, false, true, false, "a relay satellite",
     &Satellite_Count<1>},
    {"sat3", G::kSatellite, 2, kReads2DFO, false, true, false, "a relay satellite",
     &Satellite_Count<2>},
    {"time", G::kTime, 0, kReadsAll, false, false, false,
     "when the satellites' trajectories are evaluated", &One},
    {"candidates", G::kCandidate, 0, kReadsAll, true, false, false,
     "satellites that may take the place of one of the scenario's, for gdop compare",
     &Candidate_Count},
    {"station1", G::kStation, 0, kReads2X1D, false, true, false,
     "the station that receives the emitter directly", &Station_Count<0>},
    {"station2", G::kStation, 1, kReads2X1D, false, true, false,
     "the station both satellites relay to", &Station_Count<1>},
    {"station", G::kStation, 0, kReadsDTFO, false, true, false, "the station receiving both relays",
     &Station_Count<0>},
    {"errors", G::kErrors, 0, kReadsAll, false, true, false, "one-sigma errors, all >= 0", &One},
    {"signal", G::kSignal, 0, kReadsAll, false, false, false,
     "the signal, whose bandwidth, integration time and SNR give the channels' sigmas by Stein's "
     "bounds instead of errors.sigma_time_s and errors.sigma_freq_hz",
     &Optional_Count<&Scenario::signal>},
    {"emitter", G::kEmitter, 0, kReadsAll, false, false, false,
     "the emitters sought: their height above the ellipsoid and its uncertainty",
     &Optional_Count<&Scenario::emitter>},
    {"model", G::kModel, 0, kReadsAll, false, false, true,
     "the measurement model's choices (2X1D, DTFO)", &One},
    {"carriers", G::kCarriers, 0, kReadsFdoa, false, true, false, "carrier frequencies", &One},
    {"visibility", G::kVisibility, 0, kReadsAll, false, false, false,
     "whether the satellites must be above the horizon", &One},
    {"reference", G::kReference, 0, kReadsAll, false, false, false,
     "a calibration emitter at a known place", &Optional_Count<&Scenario::reference>},
    {"calibrator", G::kCalibrator, 0, kReadsAll, true, false, false,
     "transmitters at surveyed places that estimate the satellites' errors for the target",
     &Calibrator_Count},
    {"map", G::kMap, 0, kReadsAll, false, false, false,
     "the map area, needed by gdop map unless --area and --step are given",
     &Optional_Count<&Scenario::area>},
    {"ellipse", G::kEllipse, 0, kReadsAll, false, false, false,
     "the ellipse target, needed by gdop ellipse unless --target and --probability are given",
     &Optional_Count<&Scenario::target>},
};
static_assert(std::size(kTables) == static_cast<std::size_t>(Table_Id::kCount),
              "kTables holds one row per Table_Id");

// The first text is the identifier that the keys' help cites, as delay_m for sigma_delay_s and
// height_m for sigma_height_m, so a renamed source has to be renamed there too.
const Source_Info kSources[] = {
    {"noise_m", "measurement noise", "m"},
    {"sat_pos_m", "satellite positions", "m"},
    {"sat_vel_m", "satellite velocities", "m"},
    {"delay_m", "transponder delays", "m"},
    {"translation_m", "transponder translations", "m"},
    {"height_m", "emitter height", "m"},
    {"calibrated_m", "satellites after calibration", "m"},
};

// Edits from a to b (letters changed, added, left out, or two neighbours
// swapped), case ignored; stops counting past limit.
std::size_t Edits(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size(), m = b.size();
    // A difference in length needs at least that many additions or removals, so a large one is
    // settled before the table is built. The smaller size is subtracted from the larger because
    // unsigned values would wrap.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    auto low = [](char c) {
        // The cast matters for bytes above 127: where char is signed they are negative, which
        // std::tolower does not accept.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // Entry (i, j) holds the edits between the first i characters of a and the first j of b, in
    // one flat array with rows m + 1 wide. The extra row and column stand for the empty prefix.
    std::vector<std::size_t> d((n + 1) * (m + 1));
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * (m + 1) + j]; };
    // Against an empty prefix each character has to be removed or added, so the borders count up
    // from 0.
    for (std::size_t i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            // The three terms drop a character of a, add one of b, or pair the two at a cost of 0
            // or 1. Rows are filled from the top and from the left, so each of the three entries
            // is already known.
            std::size_t v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // Two swapped neighbours cost one edit instead of two replacements: lat_dge against
            // lat_deg gives 1. The tests on i and j keep the indices two steps back from falling
            // below zero.
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                v = std::min(v, at(i - 2, j - 2) + 1);
            at(i, j) = v;
        }
    // Words of similar length can still come out above limit, so the caller has to compare the
    // result itself.
    return at(n, m);
}

// The values of group g's keys at p that the scenario holds.
void Visit_Group(const Scenario& s, Key_Group g, Key_Place p, Scenario_Visitor& v) {
    // g selects the rows and p the object they read. The two groups differ for a candidate, whose
    // satellite rows are read with a place of group kCandidate.
    for (const Scenario_Key& k : kKeys) {
        if (k.group != g || !Reads(k, s.geometry)) continue;
        const Key_Value x = k.get(s, p);
        // Values that are not held are left out, so a visitor is not told of an unset key. The
        // next line treats an empty text, such as a missing label, as unset too.
        if (std::holds_alternative<std::monostate>(x)) continue;
        if (const auto* text = std::get_if<std::string>(&x); text && text->empty()) continue;
        v.Value(k, x);
    }
}

}  // namespace

// The result refers to an array with static storage, so it and the rows reached through it stay
// valid for the whole run.
Rows<Scenario_Key> Scenario_Keys() {
    return {kKeys, std::size(kKeys)};
}

Rows<Scenario_Table> Scenario_Tables() {
    return {kTables, std::size(kTables)};
}

Rows<Source_Info> Error_Sources() {
    return {kSources, std::size(kSources)};
}

// A plain index works because Keys_In_Order ties each row to its id. The range is not tested, and
// Key_Id::kCount is not a valid argument.
const Scenario_Key& Row(Key_Id k) {
    return kKeys[static_cast<std::size_t>(k)];
}

// Relies on the rows of kTables standing in the order of Table_Id, and tests no range either.
const Scenario_Table& Table(Table_Id t) {
    return kTables[static_cast<std::size_t>(t)];
}

// The geometry is needed because one group and slot can have two rows: slot 0 of kStation is
// station1 for 2X1D and station for DTFO. 2DFO reads neither, so the result is null, as it is for
// a slot that does not exist, and callers have to expect that.
const Scenario_Table* Table_Of(Key_Group g, int k, Geometry geo) {
    for (const Scenario_Table& t : kTables)
        if (t.group == g && t.index == k && Reads(t, geo)) return &t;
    return nullptr;
}

// The relation goes one way: a candidate's table takes the satellite keys besides its own
// replaces, but a satellite's table does not take replaces.
bool Holds(Key_Group t, Key_Group k) {
    return t == k || (t == Key_Group::kCandidate && k == Key_Group::kSatellite);
}

std::string Key_Path(const Scenario_Table& t, const Scenario_Key& k) {
    // The top table has an empty name, and joining it would leave a dot in front. Its keys stand
    // alone instead: name at the top level, but sat1.name within a table.
    if (t.name[0] == '\0') return k.key;
    return std::string(t.name) + "." + k.key;
}

// Splits known at the bars and keeps the closest name within the limit. The result is empty when
// nothing is close enough.
std::string Did_You_Mean(std::string_view key, std::string_view known) {
    // Two edits in a word of four letters would match nearly unrelated names, so short keys are
    // allowed only one.
    const std::size_t limit = key.size() <= 4 ? 1 : 2;
    std::string best;
    // Starting one past the limit makes the strict comparison below turn away whatever lies beyond
    // it.
    std::size_t best_edits = limit + 1;
    std::size_t start = 0;
    // start may equal known.size(), which covers an empty last part. After the last name it
    // becomes known.size() + 1, and the loop ends.
    while (start <= known.size()) {
        std::size_t bar = known.find('|', start);
        if (bar == std::string_view::npos) bar = known.size();
        const std::string_view k = known.substr(start, bar - start);
        // An exact match is scored as out of reach, so a key is not suggested in place of itself.
        // A difference in case alone does qualify: Name against name takes 0 edits and is the best
        // score possible.
        const std::size_t e = k == key ? limit + 1 : Edits(key, k, limit);
        // Strictly less, so among names that are equally close the first in the list is kept.
        if (e < best_edits) {
            best_edits = e;
            best = std::string(k);
        }
        start = bar + 1;
    }
    return best;
}

// For each table present, the visitor gets Table, then Value for each key held, then End, so it
// can write nested output without looking ahead. Tables that the geometry does not read are left
// out even when the scenario still holds data for them.
void Visit_Scenario(const Scenario& s, Scenario_Visitor& v) {
    for (const Scenario_Table& t : kTables) {
        if (!Reads(t, s.geometry)) continue;
        const int n = t.count(s);
        for (int i = 0; i < n; ++i) {
            // A false answer skips the values and End as well, so a visitor must not wait for the
            // End of a table it turned down.
            if (!v.Table(t, i)) continue;
            // A repeated table is addressed by its entry number, a single one by its slot. For
            // sat2, i is 0 while the slot is 1, so using i would read the values of sat1.
            const Key_Place p{t.group, t.many ? i : t.index};
            // The place keeps the table's own group, so in the second call below At_Satellite
            // still sees kCandidate and picks the candidate's satellite instead of one of the
            // scenario's.
            Visit_Group(s, t.group, p, v);
            // A candidate's own keys first, then its satellite's.
            if (t.group == Key_Group::kCandidate) Visit_Group(s, Key_Group::kSatellite, p, v);
            v.End(t);
        }
    }
}

}  // namespace gdop
