// outputs -- the files the tool writes, each to a path it is given.
//
// Every writer throws Output_Error when it cannot write; the caller writes
// to a temporary path and renames, so a failed or interrupted run leaves
// nothing behind.
#pragma once

#include <atomic>
#include <gdop/engine.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdop_cli {

using gdop::Ellipse;
using gdop::Geometry;
using gdop::Geometry_Name;
using gdop::Input_Error;
using gdop::Map;
using gdop::Satellite;
using gdop::Scenario;
using gdop::Source;
using gdop::Source_Key;
using gdop::Source_Label;
using gdop::Station;
using gdop::Target;
using gdop::Values;

class Output_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Shortest decimal text that reads back as exactly v ("nan" for NaN).
std::string Number_Text(double v);

// Temporary files next to their final names, renamed into place together.
class Pending_Outputs {
  public:
    Pending_Outputs() = default;
    Pending_Outputs(const Pending_Outputs&) = delete;
    Pending_Outputs& operator=(const Pending_Outputs&) = delete;
    ~Pending_Outputs() { Remove_All(); }

    // Reserve -- create an empty temporary file in the directory of final
    // and return its path. Throws Output_Error.
    std::string Reserve(const std::string& final);
    // Commit_All -- rename every temporary file to its final name.
    void Commit_All();
    // Remove_All -- delete the temporary files not yet renamed.
    void Remove_All() noexcept;

  private:
    struct Entry {
        std::string temp, final;
    };
    std::vector<Entry> entries_;
};

// A plotting library may end the process on a fatal error; fn, when set,
// runs first (to remove temporary files). Set by the program, not thread-safe.
void Set_Fatal_Cleanup(void (*fn)());

// Map outputs. cancel is polled where a writer loops over rows.
void Write_Map_CSV(const std::string& path, const Scenario& s, const Map& m,
                   const std::atomic<bool>* cancel);
void Write_Map_GeoTIFF(const std::string& path, const Scenario& s, const Map& m);
void Write_Map_PNG(const std::string& path, const Scenario& s, const Map& m);
// Whether PLplot's cairo PNG driver is installed.
bool Png_Available();

// Ellipse outputs.
void Write_Ellipse_CSV(const std::string& path, const Ellipse& e);
void Write_Ellipse_GeoJSON(const std::string& path, const Scenario& s, const Ellipse& e);
void Write_Ellipse_KML(const std::string& path, const Scenario& s, const Ellipse& e);

// One turn of the library's trace (points 0..314), closed by point 0 again.
inline constexpr int kTurnPoints = 315;

}  // namespace gdop_cli
