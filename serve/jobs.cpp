// jobs -- see jobs.h.
#include "jobs.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace gdop_serve {

bool Slots::Acquire(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, wait, [this] { return free_ > 0; })) return false;
    --free_;
    return true;
}

int Slots::Take(int n) {
    const std::lock_guard<std::mutex> lock(mu_);
    const int k = std::max(0, std::min(n, free_));
    free_ -= k;
    return k;
}

void Slots::Release(int n) {
    {
        const std::lock_guard<std::mutex> lock(mu_);
        free_ += n;
    }
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

namespace {

// Whether socket f's peer is host:port and its own port is lport.
bool Is_Connection(int f, const std::string& host_wanted, int port_wanted, int lport_wanted) {
    sockaddr_storage peer{}, local{};
    socklen_t pn = sizeof peer, ln = sizeof local;
    if (getpeername(f, reinterpret_cast<sockaddr*>(&peer), &pn) != 0) return false;
    if (getsockname(f, reinterpret_cast<sockaddr*>(&local), &ln) != 0) return false;
    char host[INET6_ADDRSTRLEN] = "";
    int port = -1, lport = -1;
    if (peer.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        lport = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        lport = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    return port == port_wanted && lport == lport_wanted && host_wanted == host;
}

// Whether the peer of fd has closed its side (or the connection failed).
bool Peer_Gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char c;
    return (p.revents & POLLIN) && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

int Find_Socket(const httplib::Request& req) {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0') continue;
        if (Is_Connection(static_cast<int>(fd), req.remote_addr, req.remote_port, req.local_port)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(d);
    return found;
}

Watchdog::Watchdog() : thread_([this] { Loop(); }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Watchdog::Add(Job* j) {
    const std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(j);
}

void Watchdog::Remove(Job* j) {
    const std::lock_guard<std::mutex> lock(mu_);
    jobs_.remove(j);
}

void Watchdog::Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        cv_.wait_for(lock, std::chrono::milliseconds(50));
        const Clock::time_point now = Clock::now();
        for (Job* j : jobs_) {
            if (now > j->deadline) j->timed_out = true;
            if (j->fd >= 0 && Peer_Gone(j->fd)) j->gone = true;
            if (j->timed_out || j->gone) j->cancel = true;
        }
    }
}

Jobs::Jobs(int workers, int queue_wait_ms, int timeout_ms)
    : workers_(workers > 0 ? workers
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      queue_wait_ms_(queue_wait_ms),
      timeout_ms_(timeout_ms),
      slots_(workers_) {}

}  // namespace gdop_serve
