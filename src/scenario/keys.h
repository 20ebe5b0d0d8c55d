// keys -- the rows of the key table (gdop/keys.hpp) by name, for the
// reader, the checks and the writer: code names a key by its Key_Id, and
// the key's text is written once, in keys.cpp.
#pragma once

#include <string>

#include "gdop/keys.hpp"
#include "gdop/scenario.hpp"

namespace gdop {

// One per row of Scenario_Keys(), in its order (keys.cpp checks it).
enum class Key_Id : int {
    kGeometry,
    kName,
    kSatName,
    kSatLon,
    kSatPosition,
    kSatVelocity,
    kSatEphemeris,
    kSatInclination,
    kSatNode,
    kSatEccentricity,
    kSatPerigee,
    kSatSigmaPosRtn,
    kSatSigmaVelRtn,
    kSatSigmaDelay,
    kSatSigmaTranslation,
    kCandReplaces,
    kStaName,
    kStaLon,
    kStaLat,
    kStaHeight,
    kTimeEpoch,
    kTimeStart,
    kTimeEnd,
    kTimeStep,
    kTimeUt1,
    kTimePolarX,
    kTimePolarY,
    kErrSigmaTime,
    kErrSigmaFreq,
    kErrSigmaSatPos,
    kErrSigmaSatVel,
    kErrNoiseModel,
    kSigBandwidth,
    kSigIntegration,
    kSigSnr,
    kEmiHeight,
    kEmiSigmaHeight,
    kEmiTerrain,
    kModelStationLegs,
    kCarUplink,
    kCarDownlink,
    kVisEnabled,
    kVisMinElevation,
    kRefLon,
    kRefLat,
    kRefHeight,
    kRefSigmaTime,
    kRefSigmaFreq,
    kCalLon,
    kCalLat,
    kCalHeight,
    kCalSigmaTime,
    kCalSigmaFreq,
    kCalSigmaPos,
    kMapLatMin,
    kMapLatMax,
    kMapLonMin,
    kMapLonMax,
    kMapStep,
    kEllName,
    kEllLon,
    kEllLat,
    kEllProbability,
    kCount
};

// One per row of Scenario_Tables(), in its order.
enum class Table_Id : int {
    kTop,
    kSat1,
    kSat2,
    kSat3,
    kTime,
    kCandidates,
    kStation1,
    kStation2,
    kStation,
    kErrors,
    kSignal,
    kEmitter,
    kModel,
    kCarriers,
    kVisibility,
    kReference,
    kCalibrators,
    kMap,
    kEllipse,
    kCount
};

const Scenario_Key& Row(Key_Id k);
const Scenario_Table& Table(Table_Id t);
inline const char* Name(Key_Id k) {
    return Row(k).key;
}
inline const char* Name(Table_Id t) {
    return Table(t).name;
}
// Path -- "table.key" of key k in table t.
inline std::string Path(Table_Id t, Key_Id k) {
    return Key_Path(Table(t), Row(k));
}
// Table_Of -- the table of group g at index k for geometry geo: sat1 for
// (kSatellite, 0), station for (kStation, 0) in DTFO, ...; nullptr when
// the geometry has none.
const Scenario_Table* Table_Of(Key_Group g, int k, Geometry geo);
// Reads -- whether geometry g reads key k.
inline bool Reads(Key_Id k, Geometry g) {
    return Reads(Row(k), g);
}

}  // namespace gdop
