// gdal_io -- what the GDAL/OGR writers share: one-time set-up, files built
// in GDAL's memory file system (or a private directory) and then written
// through the caller's file descriptor, the stop flag as a progress
// callback, GDAL's own error text in messages, and rows on threads.
#pragma once

#include <gdal.h>

#include <functional>
#include <string>

#include "outputs/outputs.h"

namespace gdop_outputs {

// Register GDAL's drivers once (any thread).
void Gdal_Init();

// A private directory in GDAL's memory file system, removed on destruction.
class Mem_Dir {
  public:
    Mem_Dir();
    ~Mem_Dir();
    Mem_Dir(const Mem_Dir&) = delete;
    Mem_Dir& operator=(const Mem_Dir&) = delete;
    // Path of a file named name in it.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// A directory of mode 0700 (mkdtemp) in the temporary directory, for a
// driver that writes only to real files; removed with its files on
// destruction. Throws Output_Error naming final.
class Private_Dir {
  public:
    explicit Private_Dir(const std::string& final);
    ~Private_Dir();
    Private_Dir(const Private_Dir&) = delete;
    Private_Dir& operator=(const Private_Dir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// Copy_To_Fd -- write the memory file at vsi_path to fd, in pieces between
// which the stop flag is polled. Throws Output_Error naming final.
void Copy_To_Fd(const std::string& vsi_path, int fd, const std::string& final,
                const Run_Context& ctx);
// Copy_File_To_Fd -- the same for a real file (opened with O_NOFOLLOW).
void Copy_File_To_Fd(const std::string& path, int fd, const std::string& final,
                     const Run_Context& ctx);

// Write_All -- write n bytes to fd. Throws Output_Error naming final.
void Write_All(int fd, const char* p, std::size_t n, const std::string& final);

// GDAL's progress callback: stop (return FALSE) when ctx's flag is set.
// pProgressArg is a Run_Context*.
int Stop_Progress(double, const char*, void* ctx);

// The Output_Error for a failed GDAL call: final, what, and GDAL's last
// message of this thread.
Output_Error Gdal_Error(const std::string& final, const std::string& what);

// Quiet GDAL's error printing on this thread for the guard's lifetime (its
// messages are reported through Gdal_Error instead).
class Gdal_Quiet {
  public:
    Gdal_Quiet();
    ~Gdal_Quiet();
    Gdal_Quiet(const Gdal_Quiet&) = delete;
    Gdal_Quiet& operator=(const Gdal_Quiet&) = delete;
};

// Add_Contours -- GDOP contours of m at scale's levels as the layer
// "contours" of the open vector dataset ds (see Write_Map_Contours).
// Returns false when the stop flag ended it. Throws Output_Error naming
// final.
bool Add_Contours(GDALDatasetH ds, const std::string& final, const Map& m,
                  const Colour_Scale& scale, bool filled, const Run_Context& ctx);

// Parallel_Rows -- fn(r) for every r in [0, n) on up to threads threads,
// each thread a contiguous run of rows.
void Parallel_Rows(int n, int threads, const std::function<void(int)>& fn);

}  // namespace gdop_outputs
