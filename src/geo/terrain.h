// terrain -- a terrain model (DEM) read through GDAL: heights above the
// ellipsoid (m) on a north-up geographic grid (lon, lat in degrees), sampled
// bilinearly between pixel centres (clamped to the outermost centres within
// the raster's extent). Built into the engine where GDAL is found.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace gdop {

class Terrain {
  public:
    // Read -- band 1 of the raster at path. Throws Input_Error naming the
    // file (what_key in the message) when GDAL cannot open it, when it is
    // not north-up, or when it has no values; a nodata pixel reads as 0.
    static std::shared_ptr<const Terrain> Read(const std::string& path);

    // Height_At -- the height (m) at lon_deg, lat_deg (the longitude in
    // either convention); NaN outside the extent.
    double Height_At(double lon_deg, double lat_deg) const;
    // Covers -- whether the box [lon0, lon1] x [lat0, lat1] lies inside.
    bool Covers(double lon0, double lon1, double lat0, double lat1) const;
    // Extent_Text -- "lon A..B deg, lat C..D deg".
    std::string Extent_Text() const;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int nx_ = 0, ny_ = 0;
    double lon0_ = 0.0, lat0_ = 0.0, dlon_ = 0.0,
           dlat_ = 0.0;      // north-west corner, step (dlat < 0)
    std::vector<double> h_;  // row-major from the north
    double Lon(double lon) const;
};

}  // namespace gdop
