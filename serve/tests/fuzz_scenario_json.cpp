// Fuzz target of the explorer's PUT /api/scenario path: any body either is
// refused with Body_Error or Input_Error, or gives a scenario whose JSON, put
// again, gives the same scenario's JSON (the API's round trip is exact).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gdop/engine.hpp"
#include "serve/json.h"

namespace {

// The scenario of a PUT body, or false when it is refused.
bool Put(const std::string& body, std::string* json) {
    try {
        const std::string toml = gdop_serve::Json_To_Toml(body, "{}");
        *json = gdop_serve::Scenario_Json(gdop::Parse_Scenario(toml, "put"));
        return true;
    } catch (const gdop_serve::Body_Error&) {
    } catch (const gdop::Input_Error&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;  // the server refuses larger bodies
    std::string first, second;
    if (!Put(std::string(reinterpret_cast<const char*>(data), size), &first)) return 0;
    if (!Put(first, &second) || second != first) {
        std::fprintf(stderr, "round trip changed the scenario:\n%s\n%s\n", first.c_str(),
                     second.c_str());
        std::abort();
    }
    return 0;
}
