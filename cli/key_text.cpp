/*
 * Finds scenario tables and keys by a linear search of the engine's lists and builds the names
 * shown to users. Key_Help and Key_At go through the two lookups, so a name that is not there
 * throws.
 */
#include "key_text.h"

#include <cstring>
#include <stdexcept>

namespace gdop_cli {

const gdop::Scenario_Table& Table_Of(gdop::Key_Group g) {
    for (const gdop::Scenario_Table& t : gdop::Scenario_Tables())
        if (t.group == g) return t;
    throw std::logic_error("no scenario table of group " + std::to_string(static_cast<int>(g)));
}

const gdop::Scenario_Key& Key_Of(gdop::Key_Group g, const char* key) {
    for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
        if (k.group == g && std::strcmp(k.key, key) == 0) return k;
    throw std::logic_error(std::string("no scenario key ") + key + " in [" + Table_Of(g).name +
                           "]");
}

std::string Key_Help(gdop::Key_Group g, const char* key) {
    return "[" + std::string(Table_Of(g).name) + "] " + Key_Of(g, key).key;
}

std::string Key_At(gdop::Key_Group g, const char* key) {
    return gdop::Key_Path(Table_Of(g), Key_Of(g, key));
}

std::string Required_Keys(gdop::Key_Group g) {
    // The comma is added only once out holds a key; a group with no required keys gives an empty
    // string.
    std::string out;
    for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
        if (k.group == g && k.required) out += (out.empty() ? "" : ", ") + std::string(k.key);
    return out;
}

}  // namespace gdop_cli
