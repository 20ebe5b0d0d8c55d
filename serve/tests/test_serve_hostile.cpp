// The server under a hostile local process, on loopback with raw sockets
// where a client library would hide the fault: bodies past the limit in
// every transfer encoding, slow and idle connections, a taken port, Host
// headers that name another host.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "running.h"
#include "serve/buffers.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// What fd receives until the peer closes, an error, or timeout.
std::string Read_Until_Closed(int fd, milliseconds timeout) {
    std::string got;
    const Clock::time_point end = Clock::now() + timeout;
    char buf[65536];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool Closed_Within(int fd, milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    char buf[4096];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

int Status_Of(const std::string& response) {
    if (response.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(response.c_str() + 9);
}

// Whether resident memory is the program's: a sanitizer's shadow memory and
// its quarantine of freed blocks would make it several times more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// Resident memory of this process (the server runs in it), bytes.
long Resident_Bytes() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// ------------------------------------------------------------ bodies

// A request with a body: its header and a source of body bytes the client
// keeps sending until the server answers (up to `send_bytes`).
struct Body_Limit_Case {
    const char* name;
    std::string head;        // request line and header fields, without the blank line
    std::string chunk;       // body bytes sent again and again
    std::size_t send_bytes;  // the most the client sends
    int status;
    const char* message;
};

void PrintTo(const Body_Limit_Case& c, std::ostream* os) {
    *os << c.name;
}

std::string Chunked(std::size_t n) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    return size + std::string(n, ' ') + "\r\n";
}

// 64 MiB of spaces, deflated (some 64 KiB), as one chunk and the last.
std::string Deflate_Bomb() {
    const std::string plain(64u << 20, ' ');
    uLongf out = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(out, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &out,
                        reinterpret_cast<const Bytef*>(plain.data()),
                        static_cast<uLong>(plain.size()), 9),
              Z_OK);
    packed.resize(out);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", packed.size());
    return size + packed + "\r\n0\r\n\r\n";
}

class Body_Limits : public With_Server<Body_Limits, ::testing::TestWithParam<Body_Limit_Case>> {
  protected:
    static void SetUpTestSuite() { running = std::make_unique<Running>(); }
};

// Sends c's body until the server answers, reading as it goes; returns
// the answer and the bytes sent.
std::string Send_Until_Answered(int fd, const Body_Limit_Case& c, std::size_t* sent) {
    const std::string head = c.head + "\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    *sent = 0;
    std::size_t at = 0;  // in c.chunk
    std::string got;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        const bool more = *sent < std::max(c.send_bytes, c.chunk.size()) && got.empty();
        pollfd p{fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) {
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        } else if (p.revents & POLLOUT) {
            const ssize_t n =
                send(fd, c.chunk.data() + at, c.chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;  // closed by the server
            if (n > 0) {
                *sent += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % c.chunk.size();
            }
        } else {
            break;
        }
    }
    return got;
}

TEST_P(Body_Limits, RefusedPastTheLimitAndClosedWithMemoryFlat) {
    const Body_Limit_Case& c = GetParam();
    const long before = Resident_Bytes();
    const int fd = Connect(running->port);
    std::size_t sent = 0;
    const std::string got = Send_Until_Answered(fd, c, &sent);
    EXPECT_EQ(Status_Of(got), c.status) << got.substr(0, 300) << "\n" << sent;
    EXPECT_NE(got.find(c.message), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 300);
    EXPECT_TRUE(Closed_Within(fd, milliseconds(2000))) << "connection left open";
    close(fd);
    // Far less than what was sent stayed in memory, and not more than a
    // few times the limit.
    if (kMeasuresMemory) {
        EXPECT_LT(Resident_Bytes() - before, 24L << 20) << "sent " << sent;
    }
    // The scenario is unchanged and the server answers.
    httplib::Client h = running->Client();
    const httplib::Result res = h.Get("/api/points");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Serve, Body_Limits,
    ::testing::Values(
        Body_Limit_Case{"ChunkedPastTheLimit",
                        "PUT /api/scenario HTTP/1.1\r\nTransfer-Encoding: chunked", Chunked(65536),
                        512u << 20, 413, "request body too large"},
        Body_Limit_Case{"ChunkedTinyChunks",
                        "PUT /api/scenario HTTP/1.1\r\nTransfer-Encoding: chunked", Chunked(1),
                        64u << 20, 413, "request body too large"},
        Body_Limit_Case{"ChunkedOnAPathThatAnswers404",
                        "PUT /api/nothing HTTP/1.1\r\nTransfer-Encoding: chunked", Chunked(65536),
                        512u << 20, 400, "goes with PUT /api/scenario and POST /api/locate only"},
        Body_Limit_Case{"ChunkedPost", "POST /api/map HTTP/1.1\r\nTransfer-Encoding: chunked",
                        Chunked(65536), 512u << 20, 400,
                        "goes with PUT /api/scenario and POST /api/locate only"},
        Body_Limit_Case{"DeclaredLengthPastTheLimit",
                        "PUT /api/scenario HTTP/1.1\r\nContent-Length: 536870912",
                        std::string(65536, ' '), 512u << 20, 413, "request body too large"},
        Body_Limit_Case{"LengthNotANumber",
                        "PUT /api/scenario HTTP/1.1\r\nContent-Length: 0x100000",
                        std::string(65536, ' '), 512u << 20, 413, "request body too large"},
        Body_Limit_Case{"NoLengthBodyToTheEnd", "PUT /api/scenario HTTP/1.1",
                        std::string(65536, ' '), 512u << 20, 413, "request body too large"},
        Body_Limit_Case{"DeflatedPastTheLimit",
                        "PUT /api/scenario HTTP/1.1\r\nContent-Encoding: deflate\r\n"
                        "Transfer-Encoding: chunked",
                        Deflate_Bomb(), 0, 413, "request body too large"}),
    [](const ::testing::TestParamInfo<Body_Limit_Case>& i) { return std::string(i.param.name); });

// ------------------------------------------- slow and idle connections

// Sockets that send a request header a byte at a time, forever, and
// sockets that send nothing, held open while the page loads.
TEST(Slow_Clients, HalfSentRequestsDoNotDenyThePage) {
    gdop_serve::Limits l;
    l.header_timeout_ms = 3000;
    const Running r(l);
    std::vector<int> slow, idle;
    for (int k = 0; k < 40; ++k) {
        slow.push_back(Connect(r.port));
        const std::string part = "GET /api/points HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        send(slow.back(), part.data(), part.size(), MSG_NOSIGNAL);
        idle.push_back(Connect(r.port));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (const int fd : slow)
                send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(milliseconds(200));
        }
    });
    std::this_thread::sleep_for(milliseconds(300));
    const char* page[] = {"/",
                          "/app.js",
                          "/leaflet/leaflet.js",
                          "/api/scenario",
                          "/api/points",
                          "/api/coastlines",
                          "/api/map?lat_min=40&lat_max=50&lon_min=0&lon_max=10&step=1"};
    for (const char* target : page) {
        httplib::Client c = r.Client();
        c.set_connection_timeout(1, 0);
        c.set_read_timeout(1, 0);
        const Clock::time_point t0 = Clock::now();
        const httplib::Result res = c.Get(target);
        ASSERT_TRUE(res) << target << " not answered within a second";
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << target;
    }
    // The whole header has a deadline, however steadily its bytes come.
    const std::string answer = Read_Until_Closed(slow[0], milliseconds(4000));
    EXPECT_EQ(Status_Of(answer), 408) << answer;
    EXPECT_NE(answer.find("request header not complete within 3000 ms"), std::string::npos);
    EXPECT_TRUE(Closed_Within(idle[0], milliseconds(1000)));
    stop = true;
    trickle.join();
    for (const int fd : slow)
        close(fd);
    for (const int fd : idle)
        close(fd);
}

// Of the connections still sending their header, one address holds at most
// per_client: the oldest are closed first.
TEST(Slow_Clients, OneAddressHoldsAtMostItsShare) {
    gdop_serve::Limits l;
    l.per_client = 8;
    const Running r(l);
    std::vector<int> fds;
    for (int k = 0; k < 20; ++k) {
        fds.push_back(Connect(r.port));
        send(fds.back(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        std::this_thread::sleep_for(milliseconds(5));
    }
    int closed = 0;
    for (int k = 0; k < 20; ++k)
        closed += Closed_Within(fds[static_cast<std::size_t>(k)], milliseconds(k < 12 ? 1000 : 50));
    EXPECT_EQ(closed, 12);
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(Closed_Within(fds[static_cast<std::size_t>(k)], milliseconds(10))) << k;
    for (const int fd : fds)
        close(fd);
}

// ------------------------------------------------------- keep-alive

// One answer read from fd (rest: bytes read ahead, kept for the next):
// its status line and header, and its body's length. Status 0 when the
// connection closed or nothing came within timeout.
struct Answer {
    int status = 0;
    std::string head;
};

Answer Read_Answer(int fd, std::string& rest, milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    auto fill = [&] {
        char buf[65536];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return Clock::now() < end;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        rest.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    while (rest.find("\r\n\r\n") == std::string::npos)
        if (!fill()) return {};
    Answer a;
    a.head = rest.substr(0, rest.find("\r\n\r\n") + 4);
    a.status = Status_Of(a.head);
    const std::size_t cl = a.head.find("Content-Length: ");
    const std::size_t length =
        cl == std::string::npos ? 0 : std::strtoull(a.head.c_str() + cl + 16, nullptr, 10);
    while (rest.size() < a.head.size() + length)
        if (!fill()) return {};
    rest.erase(0, a.head.size() + length);
    return a;
}

// Requests on one connection: each answered in turn, the connection kept
// after answers without fault to requests without a body, up to the
// keep-alive count, and closed after any other answer.
struct Keep_Case {
    const char* name;
    std::vector<std::string> requests;
    bool ahead;                 // all sent at once, before any answer
    std::vector<int> statuses;  // of the answers, in order
    bool closed;                // by the server after the last answer
};

class Keep_Alive : public ::testing::TestWithParam<Keep_Case> {};

TEST_P(Keep_Alive, KeptOnlyAfterAnswersWithoutFault) {
    const Keep_Case& c = GetParam();
    gdop_serve::Limits l;
    l.keep_alive = 3;
    const Running r(l);
    const int fd = Connect(r.port);
    std::string all, rest;
    for (const std::string& q : c.requests)
        all += q;
    if (c.ahead) send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    for (std::size_t k = 0; k < c.statuses.size(); ++k) {
        if (!c.ahead) send(fd, c.requests[k].data(), c.requests[k].size(), MSG_NOSIGNAL);
        const Answer a = Read_Answer(fd, rest, milliseconds(5000));
        ASSERT_EQ(a.status, c.statuses[k]) << "answer " << k << "\n" << a.head;
        const bool last = k + 1 == c.statuses.size();
        EXPECT_EQ(a.head.find("Connection: close") != std::string::npos, last && c.closed)
            << "answer " << k << "\n"
            << a.head;
    }
    EXPECT_EQ(Closed_Within(fd, milliseconds(300)), c.closed);
    close(fd);
}

const std::string kPoints = "GET /api/points HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kView =
    "GET /api/map?lat_min=40&lat_max=50&lon_min=0&lon_max=10&step=0.5&format=f32 "
    "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Serve, Keep_Alive,
    ::testing::Values(
        Keep_Case{"ViewsOneAfterTheOther", {kPoints, kView}, false, {200, 200}, false},
        Keep_Case{"SentAhead", {kView, kPoints}, true, {200, 200}, false},
        Keep_Case{"AtMostTheKeepAliveCount", {kView, kView, kView}, false, {200, 200, 200}, true},
        Keep_Case{"RefusalCloses",
                  {kPoints, "GET /api/map?step=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kPoints},
                  true,
                  {200, 400},
                  true},
        Keep_Case{"NotFoundCloses",
                  {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kPoints},
                  true,
                  {404},
                  true},
        Keep_Case{
            "ClientsCloseHonoured",
            {"GET /api/points HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", kPoints},
            true,
            {200},
            true},
        Keep_Case{
            "DeclaredBodyCloses",
            {"GET /api/points HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", kPoints},
            true,
            {200},
            true}),
    [](const ::testing::TestParamInfo<Keep_Case>& i) { return std::string(i.param.name); });

// A kept connection idle past the header deadline is closed without a
// refusal (no request was begun); one that began its next header and
// stalled gets the 408 as a new connection does.
TEST(Keep_Alive_Idle, ClosedQuietlyAtTheHeaderDeadline) {
    gdop_serve::Limits l;
    l.header_timeout_ms = 1000;
    const Running r(l);
    for (const bool begun : {false, true}) {
        const int fd = Connect(r.port);
        std::string rest;
        send(fd, kPoints.data(), kPoints.size(), MSG_NOSIGNAL);
        ASSERT_EQ(Read_Answer(fd, rest, milliseconds(5000)).status, 200);
        if (begun) send(fd, "GET /api/po", 11, MSG_NOSIGNAL);
        const std::string after = Read_Until_Closed(fd, milliseconds(3000));
        EXPECT_EQ(Status_Of(after), begun ? 408 : 0) << after;
        close(fd);
    }
}

// A burst of connections is queued by the kernel until the server takes
// them, not dropped (a dropped one waits a second or more for its SYN to
// be sent again): bound and not yet taking any, the server has every one
// of a burst of 300 established.
TEST(Listen, ABurstOfConnectionsIsQueued) {
    int somaxconn = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    if (somaxconn < 300) GTEST_SKIP() << "net.core.somaxconn is " << somaxconn;
    gdop_serve::Server server(Running::Options({}, kScenario));
    const int port = server.Bind();
    std::vector<int> fds;
    for (int k = 0; k < 300; ++k) {
        fds.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fds.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int established = 0;
    const Clock::time_point end = Clock::now() + milliseconds(500);
    for (const int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        int err = -1;
        socklen_t n = sizeof err;
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left))) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0)
            established += err == 0;
        close(fd);
    }
    EXPECT_EQ(established, 300);
}

// ----------------------------------------------------------- answers

// Eight clients of a million-node JSON view at once, each reading its
// answer only a second later: the maps and their bodies in flight stay
// within the answer budget (64 MiB, about one such answer), however many
// workers.
TEST(Answers, LargeViewsInFlightStayWithinTheBudget) {
    if (!kMeasuresMemory) GTEST_SKIP() << "resident memory is the sanitizer's too";
    gdop_serve::Limits l;
    l.workers = 8;
    l.answer_bytes = 64 << 20;
    l.queue_wait_ms = 60000;
    // As gdop serve does: large blocks straight from the system and back,
    // so that resident memory follows what is live.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    const Running r(l);
    const long base = Resident_Bytes();
    std::atomic<long> peak{base};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), Resident_Bytes());
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 8; ++k)
        clients.emplace_back([&] {
            const int fd = Connect(r.port);
            const std::string req =
                "GET /api/map?lat_min=40&lat_max=49.995&lon_min=0&lon_max=9.995&step=0.01 "
                "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            // A client slow to read: its answer waits, in flight.
            std::this_thread::sleep_for(milliseconds(1000));
            char buf[65536];
            std::string head;
            std::size_t n_bytes = 0;
            for (;;) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (head.size() < 64)
                    head.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
                n_bytes += static_cast<std::size_t>(n);
            }
            close(fd);
            ok += Status_Of(head) == 200 && n_bytes > (10u << 20);
        });
    for (std::thread& t : clients)
        t.join();
    stop = true;
    sampler.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_LT(peak.load() - base, 96L << 20)
        << "peak growth " << ((peak.load() - base) >> 20) << " MiB";
}

// Answer spaces kept idle between requests are charged to the answer
// budget, within their bounds of number and bytes, and freed when a
// request needs the budget: what answers take, in flight or idle, stays
// within the budget.
struct Idle_Case {
    const char* name;
    std::size_t keep, keep_mib;
    std::vector<std::size_t> body_mib;  // the answers, in flight at once
    std::size_t kept;                   // idle afterwards
};

class Idle_Spaces : public ::testing::TestWithParam<Idle_Case> {};

TEST_P(Idle_Spaces, ChargedBoundedAndFreedForARequest) {
    const Idle_Case& c = GetParam();
    gdop_serve::Answer_Budget budget(std::size_t{256} << 20);
    gdop_serve::Space_Pool pool(budget, c.keep, c.keep_mib << 20);
    std::vector<const char*> storage;
    {
        std::vector<std::shared_ptr<gdop_serve::Answer_Space>> answers;
        for (std::size_t mib : c.body_mib) {
            answers.push_back(pool.Take(mib << 20));
            answers.back()->body.assign(mib << 20, 'x');
            storage.push_back(answers.back()->body.data());
        }
    }
    EXPECT_EQ(pool.idle_count(), c.kept);
    EXPECT_LE(pool.idle_bytes(), c.keep_mib << 20);
    EXPECT_EQ(budget.free_bytes(), budget.total() - pool.idle_bytes());
    // The next answer of the same size gets a kept body's storage.
    if (c.kept > 0) {
        const std::shared_ptr<gdop_serve::Answer_Space> again = pool.Take(c.body_mib[0] << 20);
        EXPECT_NE(std::find(storage.begin(), storage.end(), again->body.data()), storage.end());
    }
    // A request for the whole budget has it at once: the idle spaces go.
    {
        const gdop_serve::Answer_Budget::Hold all = budget.Reserve(budget.total(), milliseconds(0));
        EXPECT_EQ(pool.idle_count(), 0u);
        EXPECT_EQ(budget.free_bytes(), 0u);
    }
    EXPECT_EQ(budget.free_bytes(), budget.total());
}

INSTANTIATE_TEST_SUITE_P(Answers, Idle_Spaces,
                         ::testing::Values(Idle_Case{"AllKept", 16, 64, {4, 8, 2}, 3},
                                           Idle_Case{"AtMostKeepSpaces", 2, 64, {4, 4, 4, 4}, 2},
                                           Idle_Case{"AtMostKeepBytes", 16, 10, {4, 4, 4, 4}, 2},
                                           Idle_Case{"HugeAnswerNotKept", 16, 256, {100, 1}, 1}),
                         [](const ::testing::TestParamInfo<Idle_Case>& i) {
                             return std::string(i.param.name);
                         });

// ----------------------------------------------------------- the port

TEST(Port, TakenPortIsRefused) {
    const Running first;
    gdop_serve::Options o = Running::Options({}, kScenario);
    o.port = first.port;
    gdop_serve::Server second(o);
    try {
        second.Bind();
        ADD_FAILURE() << "a second server took port " << first.port;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("address in use"), std::string::npos) << e.what();
    }
}

// ------------------------------------------------------------ Host

TEST(Hosts, UserinfoAndASecondHostAreRefused) {
    const Running r;
    struct Host_Case {
        const char* name;
        std::string headers;
        int status;
        const char* message;
    };
    const std::string port = std::to_string(r.port);
    const Host_Case cases[] = {
        {"plain", "Host: 127.0.0.1:" + port, 200, ""},
        {"userinfo", "Host: localhost:80@evil.example", 400, "holds a user name"},
        {"userinfo with loopback", "Host: evil.example@127.0.0.1", 400, "holds a user name"},
        {"second host", "Host: 127.0.0.1\r\nHost: evil.example", 400, "given more than once"},
        {"second loopback host", "Host: 127.0.0.1\r\nHost: localhost", 400, "given more than once"},
    };
    for (const Host_Case& hc : cases) {
        const int fd = Connect(r.port);
        const std::string req = "GET /api/points HTTP/1.1\r\n" + hc.headers + "\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        const std::string got = Read_Until_Closed(fd, milliseconds(3000));
        close(fd);
        EXPECT_EQ(Status_Of(got), hc.status) << hc.name << ": " << got.substr(0, 300);
        EXPECT_NE(got.find(hc.message), std::string::npos) << hc.name;
    }
}

}  // namespace
