// transport -- see transport.h.
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace gdop_serve {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

thread_local int t_socket = -1;
// Whether the answer the calling thread sent closes its connection.
thread_local bool t_closes = false;

// Waits up to until for events on fd; false at the time limit or on error.
bool Wait_For(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(until - Clock::now()).count() + 1;
        if (left <= 1) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r > 0) return true;  // readiness or a failure, which recv/send then report
        if (r == 0 || errno != EINTR) return false;
    }
}

std::string Peer_Address(int fd, int* port = nullptr) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    char host[INET6_ADDRSTRLEN] = "";
    int p = -1;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
            p = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
            p = ntohs(v6->sin6_port);
        }
    }
    if (port) *port = p;
    return host;
}

// A refusal sent before httplib saw the request, best effort.
void Send_Refusal(int fd, int status, const char* reason, const std::string& message) {
    const std::string body = "{\"error\":\"" + message + "\"}";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

// One connection: its socket, its peer, the bytes the gate read (the
// header and whatever followed it) and its deadline in the gate.
struct Http_Server::Conn {
    int fd = -1;
    std::string peer;
    Clock::time_point start, deadline;
    std::string head;
    bool closing = false;  // answered: what the client still sends is read and dropped
    std::size_t dropped = 0;
    int served = 0;  // requests answered on it
};

namespace {

// Whether the request header head may be followed by another request on
// its connection: a GET or HEAD without a body (whose end httplib might
// not have read, were it refused).
bool Without_Body(const std::string& head) {
    if (head.compare(0, 4, "GET ") != 0 && head.compare(0, 5, "HEAD ") != 0) return false;
    std::string lower = head.substr(0, head.find("\r\n\r\n"));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower.find("\ncontent-length:") == std::string::npos &&
           lower.find("\ntransfer-encoding:") == std::string::npos;
}

}  // namespace

// ------------------------------------------------------------- the stream

namespace {

// The stream httplib parses one request from and answers on: first the
// bytes the gate read, then the socket, every wait bounded by one read's
// or write's limit and by the request's or answer's deadline.
class Conn_Stream final : public httplib::Stream {
  public:
    Conn_Stream(int fd, const std::string& head, Clock::time_point start, const Transport_Limits& l)
        : fd_(fd), head_(head), l_(l), read_until_(start + milliseconds(l.body_ms)) {}

    bool is_readable() const override {
        return pos_ < head_.size() || Wait_For(fd_, POLLIN, Read_Limit());
    }
    bool is_writable() const override { return Wait_For(fd_, POLLOUT, Write_Limit()); }

    ssize_t read(char* p, size_t n) override {
        if (pos_ < head_.size()) {
            const std::size_t k = std::min(n, head_.size() - pos_);
            std::memcpy(p, head_.data() + pos_, k);
            pos_ += k;
            return static_cast<ssize_t>(k);
        }
        for (;;) {
            if (wire_ >= l_.wire_bytes) return -1;
            const ssize_t r = recv(fd_, p, std::min(n, l_.wire_bytes - wire_), MSG_DONTWAIT);
            if (r >= 0) {
                wire_ += static_cast<std::size_t>(r);
                return r;
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait_For(fd_, POLLIN, Read_Limit()))
                return -1;
        }
    }

    ssize_t write(const char* p, size_t n) override {
        if (!writing_) {
            writing_ = true;
            write_until_ = Clock::now() + milliseconds(l_.answer_ms);
        }
        for (;;) {
            const ssize_t r = send(fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r >= 0) return r;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait_For(fd_, POLLOUT, Write_Limit()))
                return -1;
        }
    }

    // The bytes of the gate's read that the request did not take: the
    // start of the next request, when the client sends ahead.
    std::string Unread() const { return head_.substr(std::min(pos_, head_.size())); }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = Peer_Address(fd_, &port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        char host[INET6_ADDRSTRLEN] = "";
        port = -1;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            const bool v4 = a.ss_family == AF_INET;
            const void* addr =
                v4 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&a)->sin_addr)
                   : &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
            inet_ntop(a.ss_family, addr, host, sizeof host);
            port = ntohs(v4 ? reinterpret_cast<const sockaddr_in*>(&a)->sin_port
                            : reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
        }
        ip = host;
    }
    socket_t socket() const override { return fd_; }

  private:
    Clock::time_point Read_Limit() const {
        return std::min(read_until_, Clock::now() + milliseconds(l_.io_ms));
    }
    Clock::time_point Write_Limit() const {
        const Clock::time_point io = Clock::now() + milliseconds(l_.io_ms);
        return writing_ ? std::min(write_until_, io) : io;
    }

    int fd_;
    const std::string& head_;
    const Transport_Limits& l_;
    Clock::time_point read_until_, write_until_;
    std::size_t pos_ = 0, wire_ = 0;
    bool writing_ = false;
};

}  // namespace

// --------------------------------------------------------------- the gate

// One thread watching the connections that are still sending their
// header (and those answered, until they close): a connection whose header
// is complete goes to ready; one past its deadline is answered 408 and
// closed; beyond the limits the oldest (of its address) is closed.
class Http_Server::Gate {
  public:
    Gate(const Transport_Limits& l, std::function<void(std::shared_ptr<Conn>)> ready)
        : l_(l), ready_(std::move(ready)) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { Loop(); });
    }
    ~Gate() {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        Wake();
        thread_.join();
        for (const auto& c : incoming_)
            close(c->fd);
        close(wake_[0]);
        close(wake_[1]);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Add(std::shared_ptr<Conn> c) {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            incoming_.push_back(std::move(c));
        }
        Wake();
    }

  private:
    enum class Verdict { kKeep, kReady, kDrop };

    void Wake() {
        const char b = 1;
        (void)!::write(wake_[1], &b, 1);
    }

    // Takes the new connections in; false when the gate stops.
    bool Intake() {
        std::vector<std::shared_ptr<Conn>> in;
        {
            const std::lock_guard<std::mutex> lock(mu_);
            if (stop_) return false;
            in.swap(incoming_);
        }
        for (auto& c : in) {
            // A kept connection whose client sent its next request ahead.
            if (!c->closing && c->head.find("\r\n\r\n") != std::string::npos) {
                ready_(std::move(c));
                continue;
            }
            if (!c->closing) Make_Room(c->peer);
            live_.push_back(std::move(c));
        }
        return true;
    }

    // Closes the oldest waiting connection of peer when it has per_client,
    // and the oldest of all when there are half_open.
    void Make_Room(const std::string& peer) {
        std::size_t all = 0, mine = 0;
        for (const auto& c : live_)
            if (!c->closing) {
                ++all;
                mine += c->peer == peer;
            }
        auto evict = [this](bool same_peer_only, const std::string& p) {
            for (auto it = live_.begin(); it != live_.end(); ++it)
                if (!(*it)->closing && (!same_peer_only || (*it)->peer == p)) {
                    close((*it)->fd);
                    live_.erase(it);
                    return;
                }
        };
        if (mine >= static_cast<std::size_t>(std::max(1, l_.per_client)))
            evict(true, peer);
        else if (all >= static_cast<std::size_t>(std::max(1, l_.half_open)))
            evict(false, peer);
    }

    Verdict Read(Conn& c) const {
        char buf[16384];
        for (;;) {
            const ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                const auto n = static_cast<std::size_t>(r);
                if (c.closing) {
                    c.dropped += n;
                    if (c.dropped > l_.wire_bytes) return Verdict::kDrop;
                    continue;
                }
                const std::size_t from = c.head.size() >= 3 ? c.head.size() - 3 : 0;
                c.head.append(buf, n);
                if (c.head.find("\r\n\r\n", from) != std::string::npos) return Verdict::kReady;
                if (c.head.size() > l_.header_bytes) {
                    Send_Refusal(
                        c.fd, 431, "Request Header Fields Too Large",
                        "request header larger than " + std::to_string(l_.header_bytes) + " bytes");
                    return Verdict::kDrop;
                }
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Verdict::kKeep;
            return Verdict::kDrop;  // closed by the peer, or failed
        }
    }

    void Loop() {
        std::vector<pollfd> fds;
        while (Intake()) {
            fds.assign(1, pollfd{wake_[0], POLLIN, 0});
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            for (const auto& c : live_) {
                fds.push_back(pollfd{c->fd, POLLIN, 0});
                next = std::min(next, c->deadline);
            }
            const auto wait =
                std::chrono::duration_cast<milliseconds>(next - Clock::now()).count() + 1;
            poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
            char sink[64];
            while (::read(wake_[0], sink, sizeof sink) > 0) {
            }
            Sweep(fds);
        }
        for (const auto& c : live_)
            close(c->fd);
        live_.clear();
    }

    // Acts on what poll found in fds (laid as live_).
    void Sweep(const std::vector<pollfd>& fds) {
        const Clock::time_point now = Clock::now();
        std::size_t k = 1;
        for (auto it = live_.begin(); it != live_.end(); ++k) {
            Conn& c = **it;
            Verdict v = fds[k].revents ? Read(c) : Verdict::kKeep;
            if (v == Verdict::kKeep && now >= c.deadline) {
                // A kept connection idle since its last answer just closes.
                if (!c.closing && !(c.served > 0 && c.head.empty()))
                    Send_Refusal(c.fd, 408, "Request Timeout",
                                 "request header not complete within " +
                                     std::to_string(l_.header_ms) + " ms");
                v = Verdict::kDrop;
            }
            if (v == Verdict::kKeep) {
                ++it;
                continue;
            }
            if (v == Verdict::kReady)
                ready_(*it);
            else
                close(c.fd);
            it = live_.erase(it);
        }
    }

    const Transport_Limits& l_;
    std::function<void(std::shared_ptr<Conn>)> ready_;
    int wake_[2] = {-1, -1};
    std::mutex mu_;
    std::vector<std::shared_ptr<Conn>> incoming_;
    bool stop_ = false;
    std::list<std::shared_ptr<Conn>> live_;  // oldest first
    std::thread thread_;
};

// ------------------------------------------------------------- the server

// httplib's task queue, run in its accept loop: the connection goes
// straight to the gate, which never blocks.
class Http_Server::Inline_Queue : public httplib::TaskQueue {
  public:
    explicit Inline_Queue(Http_Server& s) : s_(s) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { s_.Shut_Down(); }

  private:
    Http_Server& s_;
};

Http_Server::Http_Server(const Transport_Limits& l) : limits_(l) {
    // What the answers tell the client of keep-alive is what Serve does.
    set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, limits_.keep_alive)));
    set_keep_alive_timeout(std::max(1, limits_.header_ms / 1000));
    // Called once an answer is written: whether it told the client that
    // the connection closes (the server's refusals do).
    set_logger([](const httplib::Request&, const httplib::Response& res) {
        t_closes = res.get_header_value("Connection") == "close";
    });
    new_task_queue = [this] {
        pool_ = std::make_unique<httplib::ThreadPool>(
            static_cast<std::size_t>(std::max(1, limits_.workers)));
        stopping_ = false;
        gate_ = std::make_unique<Gate>(limits_, [this](std::shared_ptr<Conn> c) {
            if (stopping_) {
                close(c->fd);
                return;
            }
            pool_->enqueue([this, c] { Serve(c); });
        });
        return new Inline_Queue(*this);
    };
}

Http_Server::~Http_Server() {
    Shut_Down();
}

int Http_Server::Current_Socket() {
    return t_socket;
}

Http_Server::Serving_On::Serving_On(int fd) : was_(t_socket) {
    t_socket = fd;
}

Http_Server::Serving_On::~Serving_On() {
    t_socket = was_;
}

bool Http_Server::process_and_close_socket(socket_t sock) {
    // Answers go out as written: on a kept connection Nagle's wait for the
    // ACK of an answer's last segment meets the client's delayed ACK, 40 ms.
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_shared<Conn>();
    c->fd = sock;
    c->peer = Peer_Address(sock);
    c->start = Clock::now();
    c->deadline = c->start + milliseconds(limits_.header_ms);
    if (gate_) {
        gate_->Add(std::move(c));
    } else {
        close(sock);
    }
    return true;
}

void Http_Server::Serve(std::shared_ptr<Conn> c) {
    bool keep = false;
    std::string next;
    try {
        Conn_Stream strm(c->fd, c->head, c->start, limits_);
        t_socket = c->fd;
        t_closes = false;
        const bool last = stopping_ || ++c->served >= limits_.keep_alive || !Without_Body(c->head);
        bool closed = false;
        keep = process_request(strm, last, closed, nullptr) && !last && !closed && !t_closes;
        if (keep) next = strm.Unread();
    } catch (...) {
        // The request's own faults are answered inside; nothing else to do here.
        keep = false;
    }
    t_socket = -1;
    if (keep) {
        // Back to the gate for the next header, with its own deadline.
        c->head = std::move(next);
        c->start = Clock::now();
        c->deadline = c->start + milliseconds(limits_.header_ms);
        gate_->Add(std::move(c));
        return;
    }
    // The answer is out: the end of it follows, and what the client still
    // sends is read and dropped for a moment, so that it sees the answer
    // rather than a reset.
    shutdown(c->fd, SHUT_WR);
    c->closing = true;
    std::string().swap(c->head);
    c->deadline = Clock::now() + milliseconds(500);
    gate_->Add(std::move(c));
}

void Http_Server::Shut_Down() {
    if (!pool_) return;
    stopping_ = true;
    pool_->shutdown();
    gate_.reset();
    pool_.reset();
}

}  // namespace gdop_serve
