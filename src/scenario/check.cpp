/*
 * Refuses scenario values that would spoil the computation, by throwing an Input_Error that
 * carries the key and its place in the file. Check_Table applies the rule in each key's row to the
 * values of one table; vectors, areas, targets and relations between parts have checks of their
 * own. Check_Scenario runs the checks in a set order: the counts come first because later steps
 * work by slot, and the pair and sight checks come last because they compute with positions
 * already held in range. Satellites on a trajectory skip the tests of position and velocity here.
 */
#include "scenario/check.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "core/fp_env.h"
#include "geo/geo.h"
#include "geo/visibility.h"
#include "scenario/keys.h"

namespace gdop {

// These words are also the choices in the row of the geometry key, so the two must change
// together. A value outside the enum gives "?".
const char* Geometry_Name(Geometry g) {
    switch (g) {
        case Geometry::k2X1D:
            return "2X1D";
        case Geometry::kDTFO:
            return "DTFO";
        case Geometry::k2DFO:
            return "2DFO";
    }
    return "?";
}

// From_Value in the key table compares text with these words to read a choice back, so a changed
// word changes what is read as relayed.
const char* Station_Legs_Name(Station_Legs l) {
    return l == Station_Legs::kRelayed ? "relayed" : "referenced";
}

// Seventeen significant digits tell any two doubles apart, so a value just past a bound does not
// print as the bound itself. The price is that 0.1 shows as 0.10000000000000001.
std::string Show(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

Input_Error Error_At(const Scenario& s, const std::string& key, const std::string& what) {
    Input_Error::Position at{s.path, 0, 0, {}};
    const auto it = s.origins.find(key);
    if (it != s.origins.end()) {
        at.line = it->second.line;
        at.column = it->second.column;
        at.option = it->second.option;
    }
    return Input_Error(key, at, what);
}

// The answers come from the masks in the key and table rows, so a mask changed there takes effect
// here without an edit.
Geometry_Inputs Inputs_Of(Geometry g) {
    Geometry_Inputs in;
    in.sigma_time = Reads(Key_Id::kErrSigmaTime, g);
    in.sigma_freq = Reads(Key_Id::kErrSigmaFreq, g);
    in.sigma_sat_vel = Reads(Key_Id::kErrSigmaSatVel, g);
    in.freq_uplink = Reads(Key_Id::kCarUplink, g);
    in.freq_downlink = Reads(Key_Id::kCarDownlink, g);
    in.satellites = Satellites_Needed(g);
    in.stations = Stations_Needed(g);
    return in;
}

namespace {

// The number of satellites a geometry takes is the number of satellite tables it reads: sat1 and
// sat2 in each case, and sat3 as well for 2DFO, which makes 3.
int Tables_Of(Key_Group group, Geometry g) {
    int n = 0;
    for (const Scenario_Table& t : Scenario_Tables())
        n += t.group == group && Reads(t, g) ? 1 : 0;
    return n;
}

}  // namespace

int Satellites_Needed(Geometry g) {
    return Tables_Of(Key_Group::kSatellite, g);
}

int Stations_Needed(Geometry g) {
    return Tables_Of(Key_Group::kStation, g);
}

// Adding k to kSat1 relies on sat1, sat2 and sat3 following one another in the table list. k is
// not tested and must be 0, 1 or 2.
const char* Satellite_Key(int k) {
    return Name(static_cast<Table_Id>(static_cast<int>(Table_Id::kSat1) + k));
}

// Slot 0 is station1 under 2X1D but station under DTFO, so the geometry takes part in the lookup.
// A slot the geometry lacks gives an empty string, not null.
const char* Station_Key(Geometry g, int k) {
    const Scenario_Table* t = Table_Of(Key_Group::kStation, k, g);
    return t ? t->name : "";
}

namespace {

void Check_Range(const Scenario& s, const std::string& key, double v, double lo, double hi,
                 const char* what) {
    // Written as a negated acceptance so that NaN, for which both comparisons are false, is
    // refused.
    if (!(v >= lo && v <= hi))
        throw Error_At(s, key,
                       std::string(what) + " must lie in [" + Show(lo) + ", " + Show(hi) +
                           "], got " + Show(v));
}

void Check_Quantity(const Scenario& s, const std::string& key, double v, const Quantity_Range& r) {
    // NaN fails both comparisons and goes on to the throw. The message differs from Check_Range's
    // in giving the unit.
    if (v >= r.lo && v <= r.hi) return;
    throw Error_At(s, key,
                   std::string(r.what) + " must lie in [" + Show(r.lo) + ", " + Show(r.hi) + "] " +
                       r.unit + ", got " + Show(v));
}

// Check_Value -- v of key k at key path `key` by the key's own rule.
void Check_Value(const Scenario& s, const std::string& key, const Scenario_Key& k, double v) {
    // Packing the row's bounds and wording this way lets Check_Quantity serve single keys as well
    // as the shared vector limits.
    const Quantity_Range r{k.what, k.lo, k.hi, k.unit};
    switch (k.check) {
        // The tests go from general to particular so that the message names the actual fault: a
        // sigma of -1 s gets the one-sigma message, and a sigma of 2 s against an upper bound of 1
        // gets the range with its unit.
        case Key_Check::kSigma:
            if (!std::isfinite(v)) throw Error_At(s, key, "must be finite, got " + Show(v));
            if (v < 0.0) throw Error_At(s, key, "a one-sigma error must be >= 0, got " + Show(v));
            return Check_Quantity(s, key, v, r);
        case Key_Check::kPositive:
            if (!std::isfinite(v)) throw Error_At(s, key, "must be finite, got " + Show(v));
            if (!(v > 0.0)) throw Error_At(s, key, "must be > 0, got " + Show(v));
            return Check_Quantity(s, key, v, r);
        case Key_Check::kFinite:
            if (!std::isfinite(v)) throw Error_At(s, key, "must be finite, got " + Show(v));
            return Check_Quantity(s, key, v, r);
        case Key_Check::kBounds:
            return Check_Range(s, key, v, k.lo, k.hi, k.what);
        // Keys marked kOwn are left to code that looks at more than one value, such as
        // Check_Position or Check_Area.
        case Key_Check::kNone:
        case Key_Check::kOwn:
            return;
    }
}

// Check_Table -- every value of table t (at index) that its key's rule checks.
void Check_Table(const Scenario& s, const Scenario_Table& t, int index) {
    // The index reaches the getters through this place: it is the slot of a satellite or station,
    // or the entry of a repeated table.
    const Key_Place p{t.group, index};
    for (const Scenario_Key& k : Scenario_Keys()) {
        // Keys the geometry does not read are passed over, so a value left in one of them causes
        // no refusal.
        if (!Holds(t.group, k.group) || !Reads(k, s.geometry)) continue;
        // A value the scenario does not hold comes back as neither a number nor a vector, so
        // neither branch below runs. Text and booleans pass unchecked in the same way.
        const Key_Value v = k.get(s, p);
        if (const double* x = std::get_if<double>(&v)) Check_Value(s, Key_Path(t, k), k, *x);
        // A vector gets the scalar rule on each component, which suits sigmas given per axis.
        // Position and velocity are kOwn because their limits apply to the length.
        if (const auto* a = std::get_if<std::array<double, 3>>(&v); a && k.check != Key_Check::kOwn)
            for (const double x : *a)
                Check_Value(s, Key_Path(t, k), k, x);
    }
}

std::string Sat_Path(int slot, Key_Id k) {
    return std::string(Satellite_Key(slot)) + "." + Name(k);
}

// Run before the distance and speed tests, so that NaN or infinity is reported as not finite
// instead of as a satellite too far away.
void Check_Finite(const Scenario& s, const std::string& key, const std::array<double, 3>& v) {
    for (double x : v)
        if (!std::isfinite(x)) throw Error_At(s, key, "must be finite, got " + Show(x));
}

// |v| of a vector whose components are known to be at most 1e150 in size,
// so that no square overflows.
double Norm3(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Each component first, then the size: the size of a vector with a
// component of 1e308 would overflow to infinity and pass any "above"
// test.
void Check_Position(const Scenario& s, const std::string& key, const std::array<double, 3>& p) {
    for (double c : p)
        if (!(std::fabs(c) <= kMaxSatelliteRadius))
            throw Error_At(s, key,
                           "a relay satellite must lie within " + Show(kMaxSatelliteRadius) +
                               " m of the Earth's centre (a coordinate is " + Show(c) + " m)");
    const double r = Norm3(p);
    if (!(r > kSemiMajor))
        throw Error_At(s, key,
                       "a relay satellite must lie above the Earth's surface (|position| = " +
                           Show(r) + " m)");
    // The components alone do not settle this: (1e9, 1e9, 0) m passes the loop above but has a
    // length of about 1.41e9 m.
    if (!(r <= kMaxSatelliteRadius))
        throw Error_At(s, key,
                       "a relay satellite must lie within " + Show(kMaxSatelliteRadius) +
                           " m of the Earth's centre (|position| = " + Show(r) + " m)");
}

void Check_Velocity(const Scenario& s, const std::string& key, const std::array<double, 3>& v) {
    // One component beyond the limit already puts the speed beyond it, so Check_Quantity is called
    // here just to throw. This also keeps the squares in Norm3 from overflowing.
    for (double c : v)
        if (!(std::fabs(c) <= kSatelliteSpeed.hi))
            Check_Quantity(s, key, std::fabs(c), kSatelliteSpeed);
    // The lower bound is 0, so a satellite at rest passes here; whether one has to move is decided
    // in Check_Satellite_Pairs.
    Check_Quantity(s, key, Norm3(v), kSatelliteSpeed);
}

}  // namespace

// Has to pass before the checks by slot, since a surplus satellite or station would have no table
// row and no key name.
void Check_Counts(const Scenario& s) {
    const int sats = Satellites_Needed(s.geometry), stations = Stations_Needed(s.geometry);
    if (static_cast<int>(s.satellites.size()) != sats)
        throw Error_At(s, "satellites",
                       std::string("the ") + Geometry_Name(s.geometry) + " geometry takes " +
                           std::to_string(sats) + " satellites, got " +
                           std::to_string(s.satellites.size()));
    if (static_cast<int>(s.stations.size()) != stations)
        throw Error_At(s, "stations",
                       std::string("the ") + Geometry_Name(s.geometry) + " geometry takes " +
                           std::to_string(stations) + " stations, got " +
                           std::to_string(s.stations.size()));
}

// k must be below s.satellites.size(); it is used as an index without a test.
void Check_Satellite(const Scenario& s, int k) {
    const Satellite& sat = s.satellites[static_cast<std::size_t>(k)];
    // Its error budget, whatever its motion.
    if (const Scenario_Table* t = Table_Of(Key_Group::kSatellite, k, s.geometry))
        Check_Table(s, *t, k);
    if (sat.trajectory) return;  // checked where the engine evaluates it
    const State& st = sat.state;
    const std::string pos = Sat_Path(k, Key_Id::kSatPosition);
    const std::string vel = Sat_Path(k, Key_Id::kSatVelocity);
    Check_Finite(s, pos, st.pos_m);
    Check_Finite(s, vel, st.vel_mps);
    Check_Position(s, pos, st.pos_m);
    Check_Velocity(s, vel, st.vel_mps);
}

void Check_Station(const Scenario& s, int k) {
    if (const Scenario_Table* t = Table_Of(Key_Group::kStation, k, s.geometry))
        Check_Table(s, *t, k);
}

void Check_Emitter(const Scenario& s) {
    if (!s.emitter) return;
    Check_Table(s, Table(Table_Id::kEmitter), 0);
    // Height 0 m is the default and may stand beside terrain; any other height is taken as a
    // second source for the same quantity.
    if (!s.emitter->terrain.empty() && s.emitter->height_m != 0.0)
        throw Error_At(s, Path(Table_Id::kEmitter, Key_Id::kEmiHeight),
                       "given beside terrain, which gives each node's height: give one or the "
                       "other");
}

void Check_Calibrators(const Scenario& s) {
    for (std::size_t k = 0; k < s.calibrators.size(); ++k)
        Check_Table(s, Table(Table_Id::kCalibrators), static_cast<int>(k));
}

void Check_Errors(const Scenario& s) {
    Check_Table(s, Table(Table_Id::kErrors), 0);
    if (!s.signal) return;
    Check_Table(s, Table(Table_Id::kSignal), 0);
    // The signal gives the channels' sigmas: a scenario may not give them too.
    for (const Key_Id k : {Key_Id::kErrSigmaTime, Key_Id::kErrSigmaFreq}) {
        // Once a signal is present, the getters of these two keys report no value, so Check_Table
        // on the errors table above does not see them. The fields are therefore read directly.
        const std::string path = Path(Table_Id::kErrors, k);
        const double v =
            k == Key_Id::kErrSigmaTime ? s.errors.sigma_time_s : s.errors.sigma_freq_hz;
        // A sigma counts as given when it is nonzero or has a recorded origin; the second test
        // catches a 0 written out in a file.
        if (Reads(Row(k), s.geometry) && (v != 0.0 || s.origins.count(path)))
            throw Error_At(s, path,
                           "given beside [signal], which gives it (Stein's bound over sqrt 2): "
                           "give one or the other");
    }
}

void Check_Carriers(const Scenario& s) {
    // A geometry that reads no carriers passes whatever the fields hold.
    if (Reads(Table(Table_Id::kCarriers), s.geometry))
        Check_Table(s, Table(Table_Id::kCarriers), 0);
}

// One satellite on a trajectory is enough to skip the whole function, station distances included,
// as its position depends on time.
void Check_Satellite_Pairs(const Scenario& s) {
    for (const Satellite& sat : s.satellites)
        if (sat.trajectory) return;  // checked where the engine evaluates them
    const std::size_t n = s.satellites.size();
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const auto& p = s.satellites[a].state.pos_m;
            const auto& q = s.satellites[b].state.pos_m;
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            // Less than 1 m apart counts as coincident. Each pair is met once, since b starts
            // after a, and the error is placed at the later satellite's key.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < 1.0) {
                const char* ka = Satellite_Key(static_cast<int>(a));
                const char* kb = Satellite_Key(static_cast<int>(b));
                throw Error_At(s, kb,
                               std::string("satellites '") + ka + "' and '" + kb +
                                   "' coincide: no location can be made from them");
            }
        }
    // 2X1D is exempt, as it uses no frequency differences. For the others, one nonzero component
    // of one satellite's velocity is enough.
    if (s.geometry != Geometry::k2X1D) {
        bool moving = false;
        for (const Satellite& sat : s.satellites)
            for (double v : sat.state.vel_mps)
                moving = moving || v != 0.0;
        if (!moving)
            throw Error_At(s, Satellite_Key(0),
                           "every satellite velocity is zero: frequency differences then carry "
                           "no position information and every value would be NaN");
    }
    // A station at a satellite: every range to it is zero, every value NaN.
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const Station& st = s.stations[k];
        // The station is turned into ECEF because the satellite positions are in that frame.
        const Vec3 p = Geo_To_ECEF({st.lon_deg, st.lat_deg, st.height_m});
        for (std::size_t j = 0; j < n; ++j) {
            const auto& q = s.satellites[j].state.pos_m;
            if (Norm3({p.x - q[0], p.y - q[1], p.z - q[2]}) < kMinStationSatelliteDistance)
                throw Error_At(s, Station_Key(s.geometry, static_cast<int>(k)),
                               std::string("the station lies at satellite '") +
                                   Satellite_Key(static_cast<int>(j)) +
                                   "': every range to it would be zero");
        }
    }
}

// The area may be another than s.area: s serves only to place the error in the file.
void Check_Area(const Scenario& s, const Area& a) {
    const std::string map = Name(Table_Id::kMap);
    const double bounds[4] = {a.lat_min_deg, a.lat_max_deg, a.lon_min_deg, a.lon_max_deg};
    // This has to come first, because the comparisons below are written to refuse, and NaN would
    // make each of them false and slip through.
    for (double v : bounds)
        if (!std::isfinite(v)) throw Error_At(s, map, "the area bounds must be finite");
    const Scenario_Key& lat = Row(Key_Id::kMapLatMin);
    // Only the low end of the minimum and the high end of the maximum are tested; the order test
    // further down covers the rest. 95 to 80 passes here and is then refused because the minimum
    // exceeds the maximum.
    if (a.lat_min_deg < lat.lo || a.lat_max_deg > lat.hi)
        throw Error_At(s, map,
                       "latitudes must lie in [" + Show(lat.lo) + ", " + Show(lat.hi) + "]");
    auto exceeds = [&](Key_Id lo, Key_Id hi, double vlo, double vhi) {
        return Error_At(s, map,
                        std::string(Name(lo)) + " (" + Show(vlo) + ") exceeds " + Name(hi) + " (" +
                            Show(vhi) + ")");
    };
    if (a.lat_min_deg > a.lat_max_deg)
        throw exceeds(Key_Id::kMapLatMin, Key_Id::kMapLatMax, a.lat_min_deg, a.lat_max_deg);
    if (a.lon_min_deg > a.lon_max_deg)
        throw exceeds(Key_Id::kMapLonMin, Key_Id::kMapLonMax, a.lon_min_deg, a.lon_max_deg);
    const Scenario_Key& lon = Row(Key_Id::kMapLonMin);
    // An area may cross the antimeridian by running past 180: 170 to 190 is accepted, and so is
    // -180 to 180 with a span of exactly 360, while -200 to 200 spans 400 and is refused.
    if (a.lon_min_deg < lon.lo || a.lon_max_deg > lon.hi || a.lon_max_deg - a.lon_min_deg > 360.0)
        throw Error_At(s, map,
                       "longitudes must lie in [" + Show(lon.lo) + ", " + Show(lon.hi) +
                           "] and span at most 360 deg");
    // The key's row gives 0 to infinity as its range, but both ends are excluded here, since
    // neither can lay out a grid.
    if (!std::isfinite(a.step_deg) || !(a.step_deg > 0.0))
        throw Error_At(s, Path(Table_Id::kMap, Key_Id::kMapStep),
                       "the grid step must be a finite number > 0, got " + Show(a.step_deg));
}

void Check_Target(const Scenario& s, const Target& t) {
    const std::string ellipse = Name(Table_Id::kEllipse);
    if (!std::isfinite(t.lon_deg) || !std::isfinite(t.lat_deg))
        throw Error_At(s, ellipse, "the target must be finite");
    for (const Key_Id id : {Key_Id::kEllLat, Key_Id::kEllLon}) {
        const Scenario_Key& k = Row(id);
        Check_Range(s, ellipse, id == Key_Id::kEllLat ? t.lat_deg : t.lon_deg, k.lo, k.hi, k.what);
    }
    // 1 is excluded because an ellipse that holds all of a normal distribution has no finite size.
    if (!(t.probability >= 0.0 && t.probability < 1.0))
        throw Error_At(s, Path(Table_Id::kEllipse, Key_Id::kEllProbability),
                       "the probability must lie in [0, 1), got " + Show(t.probability));
}

void Check_Visibility(const Scenario& s) {
    Check_Table(s, Table(Table_Id::kVisibility), 0);
}

void Check_Model(const Scenario& s) {
    // 2DFO takes no station, so a choice other than the default is refused instead of being
    // ignored.
    if (s.geometry == Geometry::k2DFO && s.model.station_legs != Station_Legs::kReferenced)
        throw Error_At(s, Path(Table_Id::kModel, Key_Id::kModelStationLegs),
                       "the 2DFO geometry has no station leg: leave it \"referenced\"");
}

void Check_Reference(const Scenario& s) {
    if (s.reference) Check_Table(s, Table(Table_Id::kReference), 0);
}

namespace {

// Check_Sees -- throw naming key when the receiver or emitter at (lon, lat,
// height) sees a satellite of sats below the minimum elevation.
void Check_Sees(const Scenario& s, const std::vector<State>& states, const std::string& key,
                const std::string& who, const Geo_Point& at) {
    // Position and local vertical depend only on the observer, so they are worked out once for all
    // satellites.
    const Vec3 p = Geo_To_ECEF(at);
    const Vec3 up = Geodetic_Up_Deg(at.lon, at.lat);
    const double min = s.visibility.min_elevation_deg;
    for (std::size_t k = 0; k < states.size(); ++k) {
        const double el = Elevation_Deg(p, up, Vec3_From(states[k].pos_m.data()));
        // An elevation exactly at the minimum passes, and a NaN elevation does not, since its
        // comparison is false.
        if (el >= min) continue;
        // states[k] and s.satellites[k] must be the same satellite; Check_Sight makes sure that
        // the two lists have equal length.
        const std::string& name = s.satellites[k].name;
        char deg[64];
        std::snprintf(deg, sizeof deg, "%.2f deg", el);
        const std::string sat = Satellite_Key(static_cast<int>(k));
        throw Error_At(s, key,
                       who + " sees " + sat +
                           (name.empty() || name == sat ? "" : " ('" + name + "')") + " at " + deg +
                           " elevation, below " +
                           Path(Table_Id::kVisibility, Key_Id::kVisMinElevation) + " = " +
                           Show(min) + " (set [" + Name(Table_Id::kVisibility) + "] " +
                           Name(Key_Id::kVisEnabled) + " = false to compute without the check)");
    }
}

}  // namespace

void Check_Sight(const Scenario& s, const std::vector<State>& states) {
    // States that do not match the satellites one to one cannot be paired with their names, so
    // nothing is checked then.
    if (!s.visibility.enabled || states.size() != s.satellites.size()) return;
    // The stations that receive the satellites' downlinks: 2X1D's station2
    // (station1 receives the emitter directly), DTFO's station.
    const int relay = s.geometry == Geometry::k2X1D ? 1 : 0;
    // The size test protects the index below when this runs on a scenario whose counts have not
    // been checked.
    if (static_cast<int>(s.stations.size()) > relay && s.geometry != Geometry::k2DFO) {
        const Station& st = s.stations[static_cast<std::size_t>(relay)];
        const char* key = Station_Key(s.geometry, relay);
        Check_Sees(s, states, key,
                   std::string("the station") + (st.name.empty() ? "" : " '" + st.name + "'"),
                   {st.lon_deg, st.lat_deg, st.height_m});
    }
    // The reference emitter transmits through every satellite.
    if (s.reference)
        Check_Sees(s, states, Name(Table_Id::kReference), "the reference emitter",
                   {s.reference->lon_deg, s.reference->lat_deg, s.reference->height_m});
}

// The first refusal leaves by exception, so the order of the calls decides which of several faults
// is reported. Area and target are passed over when absent.
void Check_Scenario(const Scenario& s) {
    const Fp_Env_Guard fp;  // comparisons with NaN raise invalid
    Check_Counts(s);
    for (int k = 0; k < static_cast<int>(s.satellites.size()); ++k)
        Check_Satellite(s, k);
    for (int k = 0; k < static_cast<int>(s.stations.size()); ++k)
        Check_Station(s, k);
    Check_Errors(s);
    Check_Carriers(s);
    if (s.area) Check_Area(s, *s.area);
    if (s.target) Check_Target(s, *s.target);
    Check_Visibility(s);
    Check_Model(s);
    Check_Emitter(s);
    Check_Calibrators(s);
    Check_Reference(s);
    Check_Satellite_Pairs(s);
    Check_Fixed_Sight(s);
}

// The states are collected in satellite order, as Check_Sight pairs them by index. One satellite
// on a trajectory ends the check for all of them.
void Check_Fixed_Sight(const Scenario& s) {
    std::vector<State> states;
    for (const Satellite& sat : s.satellites) {
        if (sat.trajectory) return;  // placed by the engine at its time
        states.push_back(sat.state);
    }
    Check_Sight(s, states);
}

}  // namespace gdop
