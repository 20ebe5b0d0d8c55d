// coastlines -- the outlines the page draws under the GDOP field.
#pragma once

#include <string>

namespace gdop_serve {

// Coastlines_GeoJSON -- the line features of the shapefile at path (PLplot's
// globe.shp) as one GeoJSON FeatureCollection in lon/lat degrees, read with
// OGR. Returns an empty collection and sets *error when the file cannot be
// read: the map is still usable without them.
std::string Coastlines_GeoJSON(const std::string& path, std::string* error);

}  // namespace gdop_serve
