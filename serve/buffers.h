// buffers -- answer bodies kept between requests: a large answer (a view of
// a million nodes is several MB) written into a fresh buffer faults in every
// page of it, which costs more than writing it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gdop_serve {

class Buffer_Pool {
  public:
    // keep: buffers held for reuse at most; a buffer larger than
    // kKeepBytes is freed (a rare huge answer does not stay in memory).
    static constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    explicit Buffer_Pool(std::size_t keep) : keep_(keep) {}

    // Take -- an empty string, with the capacity of a buffer used before
    // when one is free; it returns to the pool when the last copy of the
    // pointer goes (the pool must outlive it).
    std::shared_ptr<std::string> Take();

  private:
    void Give_Back(std::string* s);

    std::mutex mu_;
    std::vector<std::unique_ptr<std::string>> free_;
    std::size_t keep_;
};

}  // namespace gdop_serve
