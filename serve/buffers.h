// buffers -- what map answers are built in, kept between requests: a view
// of a million nodes is a map of 12 MB and a body of several MB, and
// writing them into fresh memory faults in every page, which costs more
// than computing the view. Idle spaces are charged to the answer budget,
// so that what the server holds for answers, in flight or idle, stays
// within it: bounded in number and bytes, freed first when a request needs
// the budget, and freed when idle for long.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "gdop/engine.hpp"
#include "jobs.h"

namespace gdop_serve {

// The map of one answer and its body. A space taken again holds what its
// last answer left: whoever fills it replaces every byte (a body of the
// same size is then not cleared and written twice).
struct Answer_Space {
    gdop::Map map;
    std::string body;
    // Bytes() -- the storage held, bytes.
    std::size_t Bytes() const;
};

class Space_Pool {
  public:
    // A space larger than this is freed after its answer (a rare huge
    // answer does not stay in memory).
    static constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    // A space idle this long is freed at the pool's next use.
    static constexpr std::chrono::seconds kIdle{30};

    // budget: charged for the idle spaces (it must outlive the pool and
    // every space taken); keep: idle spaces at most; keep_bytes: their bytes
    // at most. Sets budget's reclaim to Trim.
    Space_Pool(Answer_Budget& budget, std::size_t keep, std::size_t keep_bytes);
    ~Space_Pool();
    Space_Pool(const Space_Pool&) = delete;
    Space_Pool& operator=(const Space_Pool&) = delete;

    // Take -- an idle space (the smallest of at least need bytes, else the
    // largest; its charge given back), or a new empty one. It comes back to
    // the pool when the last copy of the pointer goes, and is kept when the
    // bounds and the budget allow (the pool must outlive it).
    std::shared_ptr<Answer_Space> Take(std::size_t need);

    // Trim -- frees idle spaces, oldest first, until their charges give
    // back at least bytes (or none is left). Returns the bytes given back.
    std::size_t Trim(std::size_t bytes);

    std::size_t idle_count() const;
    std::size_t idle_bytes() const;

  private:
    struct Idle {
        std::unique_ptr<Answer_Space> space;
        Answer_Budget::Hold charge;
        Clock::time_point since;
        Idle(std::unique_ptr<Answer_Space> s, Answer_Budget::Hold h, Clock::time_point t)
            : space(std::move(s)), charge(std::move(h)), since(t) {}
    };
    void Give_Back(Answer_Space* s);
    // Moves the spaces idle past kIdle into out (freed by the caller,
    // outside the lock).
    void Expire(std::list<Idle>& out);

    Answer_Budget& budget_;
    std::size_t keep_, keep_bytes_;
    mutable std::mutex mu_;
    std::list<Idle> idle_;  // oldest first
    std::size_t bytes_ = 0;
};

}  // namespace gdop_serve
