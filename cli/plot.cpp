/*
 * Refuses every PNG map with an Output_Error that names the path.
 */
#include "outputs/outputs.h"
namespace gdop_cli {
void Write_Map_PNG(const std::string& path, const Scenario&, const Map_Result&) {
    throw Output_Error(path + ": PNG not yet");
}
}
