// stream -- a binary view sent while it is computed: the engine's threads
// write their blocks into the answer's body and count the rows they
// finish; the request's thread sends the longest run of finished rows from
// the first, waking only when a piece worth a system call is ready.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "buffers.h"
#include "gdop/engine.hpp"
#include "jobs.h"
#include "render.h"

namespace gdop_serve {

// Own_Core -- the thread that makes one held on the core it runs on, and
// the cores it may run on besides (others()) for the threads that must
// leave that one free, until it is destroyed on the same thread, which
// gets its cores back. A view's sender, woken by the engine's threads each
// time rows are ready, is otherwise placed beside one of them and waits
// out its time slice (1 to 2 ms on a machine whose cores are all
// computing); on a core of its own it runs at once. Where the thread may
// run on one core only, or its cores cannot be read or set (not Linux),
// nothing is held and others() has none.
class Own_Core {
  public:
    // The cores besides the held one (none: nothing is held).
    struct Others {
        bool any = false;
        alignas(8) unsigned char cpus[128] = {};  // a cpu_set_t of up to 1024 cores
    };

    Own_Core();
    ~Own_Core();
    Own_Core(const Own_Core&) = delete;
    Own_Core& operator=(const Own_Core&) = delete;

    const Others& others() const { return others_; }
    // Keep_Off -- the calling thread, and the threads it starts after, on
    // o's cores only (nothing when o has none).
    static void Keep_Off(const Others& o);

  private:
    Others was_, others_;
};

// The header once the axes are laid (at the first block within the time
// limit), then the values of the rows finished from the first (blocks end
// in no order, on several threads), the mask (if the form has one) once
// every block is. The computation runs on a thread of its own, so that
// the request's thread sends the first rows while the last are computed. A computation that
// fails before the header is answered as any refusal; one that fails after
// it ends the stream short of the declared length, never a wrong body.
// Nothing goes out before the computation ends once its limit has passed:
// a view past its time is then refused as before, not cut.
class Map_Stream {
  public:
    // space: the map and body (body sized here for n_lat x n_lon nodes,
    // both >= 1); hold: the budget held until the stream goes; until: the
    // limit of the computation (its own, set later, is no earlier); f:
    // the body's form.
    Map_Stream(std::shared_ptr<Answer_Space> space, Answer_Budget::Hold hold, int n_lat, int n_lon,
               std::chrono::steady_clock::time_point until, Binary_Form f = Binary_Form::kMask);
    // Waits for the computation's end.
    ~Map_Stream();
    Map_Stream(const Map_Stream&) = delete;
    Map_Stream& operator=(const Map_Stream&) = delete;

    // Start -- compute(*this) on the stream's thread, which counts as
    // serving the request on socket fd (-1: none); its end, or the error
    // it throws, ends the stream. Called once.
    void Start(int fd, std::function<void(Map_Stream&)> compute);

    // Wait_Header -- returns once the header is written; rethrows the
    // computation's error when it ended before.
    void Wait_Header();
    // Ready -- waits until bytes of the body past off (< its size) are
    // written and returns their end, or returns off when the computation
    // failed. Called from one thread at a time.
    std::size_t Ready(std::size_t off);

    const std::string& body() const { return space_->body; }

    // On_Block -- what the engine calls with each block it filled; the
    // blocks cover every node once.
    gdop::Engine::Block_Fn On_Block();
    // Whole -- the answer goes out once computed, not while: a view on few
    // threads is a server under load, whose cores sending would only take
    // from the others' computations. Called before the computation.
    void Whole() { whole_ = true; }

  private:
    void Block(std::size_t first, std::size_t count, const double* gdop_m,
               const gdop::Node_Status* mask);
    void End(std::exception_ptr error);
    void Wake();
    // The body's bytes written from its start (with the lock held).
    std::size_t Written();

    static constexpr std::size_t kNever = ~std::size_t{0};

    std::shared_ptr<Answer_Space> space_;
    Answer_Budget::Hold hold_;  // destroyed before the space goes back
    Map_Binary_Writer w_;
    const std::size_t n_lat_, n_lon_, values_, wake_rows_;
    const std::chrono::steady_clock::time_point until_;
    std::atomic<bool> whole_{false}, claimed_{false}, header_{false};
    // Nodes written of each row, and rows finished in all (in any order).
    std::unique_ptr<std::atomic<std::size_t>[]> rows_;
    std::atomic<std::size_t> finished_{0};
    // The count of finished rows at which the sender, asleep, is woken.
    std::atomic<std::size_t> wake_at_{kNever};
    std::mutex mu_;  // the sender's sleep, the end
    std::condition_variable cv_;
    std::size_t front_ = 0;  // rows [0, front_) written, as the sender last looked
    bool ended_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: joined before anything goes
};

}  // namespace gdop_serve
