// key_text -- scenario tables and keys as the tool's help and messages
// name them, taken from the key table (gdop/keys.hpp): a key renamed there
// is renamed in the help too, and a name the table does not hold throws
// std::logic_error (the tool's tests run every command) instead of sending
// users to a key that is not there.
#pragma once

#include <gdop/keys.hpp>
#include <string>

namespace gdop_cli {

// Table_Of -- the first table of group g: "map" for kMap, "time" for
// kTime. Throws std::logic_error when there is none.
const gdop::Scenario_Table& Table_Of(gdop::Key_Group g);

// Key_Of -- the key named key of group g. Throws std::logic_error when
// the table has none of that name.
const gdop::Scenario_Key& Key_Of(gdop::Key_Group g, const char* key);

// Key_Help -- "[time] epoch_utc": the key as help text points to it.
std::string Key_Help(gdop::Key_Group g, const char* key);

// Key_At -- "map.step_deg": the key's path, as messages and the
// scenario's origins name it.
std::string Key_At(gdop::Key_Group g, const char* key);

// Required_Keys -- "lat_min_deg, lat_max_deg, ...": the keys every table of
// group g needs, in the table's order.
std::string Required_Keys(gdop::Key_Group g);

}  // namespace gdop_cli
