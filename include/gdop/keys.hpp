// keys.hpp -- the one table of a scenario's keys, and of its error sources.
//
// Every key a scenario file may hold is one row of Scenario_Keys(): its
// table, name, unit, help text, accepted range, the geometries that read
// it and the member of Scenario it fills (get and set). The TOML reader and
// writer, the checks, the messages for unknown keys, the explorer's JSON,
// the Python package and the key reference of docs/cli.md all loop over
// it, so that a new key is one row here (and the model that uses it).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "gdop/types.hpp"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {

// Which geometries read a key or hold a table: bits of Geometry_Bit.
inline constexpr unsigned kReads2X1D = 1u, kReadsDTFO = 2u, kReads2DFO = 4u;
inline constexpr unsigned kReadsAll = kReads2X1D | kReadsDTFO | kReads2DFO;
inline constexpr unsigned kReadsTdoa = kReads2X1D | kReadsDTFO;  // time differences
inline constexpr unsigned kReadsFdoa = kReadsDTFO | kReads2DFO;  // frequency differences
inline unsigned Geometry_Bit(Geometry g) {
    return 1u << static_cast<unsigned>(g);
}

// The kinds of tables: every table of one kind holds the same keys
// (sat1, sat2 and sat3 are all kSatellite). A candidate holds its own keys
// and a satellite's.
enum class Key_Group : unsigned char {
    kTop,  // the file's top level
    kSatellite,
    kCandidate,
    kStation,
    kTime,
    kErrors,
    kModel,
    kCarriers,
    kVisibility,
    kReference,
    kMap,
    kEllipse,
    kSignal,
    kEmitter,
    kCalibrator,
};

enum class Key_Kind : unsigned char {
    kNumber,  // a TOML float or integer
    kVector,  // an array of 3 numbers
    kBool,
    kText,
    kFile,    // text naming a file, relative to the scenario file's directory
    kTime,    // a UTC time: ISO 8601 text or a TOML date-time; POSIX s in a Key_Value
    kChoice,  // one of the texts of Scenario_Key::choices
};

// How a key's value is checked against its range [lo, hi].
enum class Key_Check : unsigned char {
    kNone,      // any value of its kind
    kSigma,     // a one-sigma error: finite, >= 0, then within the range
    kPositive,  // finite, > 0, then within the range
    kFinite,    // finite, then within the range
    kBounds,    // within the range (a NaN is outside)
    kOwn,       // by a check of its own (several keys at once); the range is what it accepts
};

// A key's value: nothing (absent, or not read by the geometry), a number
// (kNumber, kTime), a bool, a text (kText, kChoice) or a vector.
using Key_Value = std::variant<std::monostate, double, bool, std::string, std::array<double, 3>>;

// Which table of a scenario a key is read from: its kind and index (the
// satellite's slot 0..2, the station's index, the candidate's index).
struct Key_Place {
    Key_Group group = Key_Group::kTop;
    int index = 0;
};

struct Scenario_Key {
    int id;  // its index in Scenario_Keys()
    Key_Group group;
    const char* key;
    Key_Kind kind;
    const char* unit;     // as messages write it ("m/s"); "" for none
    const char* help;     // what it is; a missing key is "missing (help)"
    const char* more;     // further words for the key reference, or ""
    unsigned geometries;  // kReads... bits
    bool required;        // in every table of its group that the geometry reads
    Key_Check check;
    double lo, hi;         // accepted range (kNone: unused)
    const char* what;      // the value's name in range messages ("a timing error")
    const char* choices;   // kChoice: the accepted texts, '|' between them
    const char* fallback;  // the value when the key is absent, as the reference writes it; ""
    // Why the geometries that do not read it refuse it ("has no station
    // leg": "the 2DFO geometry has no station leg"), or "" for an unknown key.
    const char* refused;
    // The member it fills: get gives nothing where the scenario holds no
    // value (an absent optional, a table not there, a satellite whose
    // motion the key does not describe); set is null for keys that only the
    // reader's own logic fills (the geometry, a satellite's motion).
    Key_Value (*get)(const Scenario& s, Key_Place p);
    void (*set)(Scenario& s, Key_Place p, const Key_Value& v);
};

// A table of a scenario file, in the order the writer puts them.
struct Scenario_Table {
    const char* name;     // "sat1", "candidates", "errors"; "" for the top level
    Key_Group group;      // the keys it holds
    int index;            // slot (satellites), index (stations), else 0
    unsigned geometries;  // the geometries that read it
    bool many;            // an array of tables ([[candidates]])
    bool required;        // the geometries that read it need it
    bool sparse;          // written only where a key differs from its fallback
    const char* help;
    // How many of it s holds: 0 or 1, or the array's length.
    int (*count)(const Scenario& s);
};

template <class T>
struct Rows {
    const T* first = nullptr;
    std::size_t n = 0;
    const T* begin() const { return first; }
    const T* end() const { return first + n; }
    std::size_t size() const { return n; }
    const T& operator[](std::size_t k) const { return first[k]; }
};

// Scenario_Keys -- every key, tables in writing order, keys in reading
// order within each group.
Rows<Scenario_Key> Scenario_Keys();
// Scenario_Tables -- every table (the top level first).
Rows<Scenario_Table> Scenario_Tables();

// Reads -- whether geometry g reads key k (or holds table t).
inline bool Reads(const Scenario_Key& k, Geometry g) {
    return (k.geometries & Geometry_Bit(g)) != 0;
}
inline bool Reads(const Scenario_Table& t, Geometry g) {
    return (t.geometries & Geometry_Bit(g)) != 0;
}
// Holds -- whether a table of group t holds the keys of group k (a
// candidate holds a satellite's keys besides its own).
bool Holds(Key_Group t, Key_Group k);

// Key_Path -- "errors.sigma_time_s"; the key alone at the top level.
std::string Key_Path(const Scenario_Table& t, const Scenario_Key& k);

// Did_You_Mean -- the key of `known` (names separated by '|') closest to
// key within two edits (letters swapped, left out, added or changed; case
// ignored), or "" when none is that close.
std::string Did_You_Mean(std::string_view key, std::string_view known);

// Scenario_Visitor -- walks a scenario's values as the tables hold them:
// Table for each table present (false skips it), then Value for each of
// its keys the geometry reads and the scenario holds (texts not empty),
// then End.
class Scenario_Visitor {
  public:
    virtual ~Scenario_Visitor() = default;
    virtual bool Table(const Scenario_Table& t, int index) = 0;
    virtual void Value(const Scenario_Key& k, const Key_Value& v) = 0;
    virtual void End(const Scenario_Table& t) = 0;
};
void Visit_Scenario(const Scenario& s, Scenario_Visitor& v);

// One error source of a map or an ellipse: its key in outputs, its label
// in pictures and its unit.
struct Source_Info {
    const char* key;    // "noise_m"
    const char* label;  // "measurement noise"
    const char* unit;   // "m"
};
// Error_Sources -- every source, in Source order.
Rows<Source_Info> Error_Sources();

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
