// assets -- the page and its libraries, built into the program by
// embed.cmake: the only files the server gives out.
#pragma once

#include <cstddef>

namespace gdop_serve {

struct Embedded_File {
    const char* name;  // file name, without directory
    const unsigned char* data;
    std::size_t size;  // bytes
};
extern const Embedded_File kEmbedded[];
extern const std::size_t kEmbeddedCount;

}  // namespace gdop_serve
