// A server on loopback for the API tests, and their JSON helpers.
#pragma once

#include <cpl_json.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/server.h"

namespace {

const std::string kScenario = GDOP_EXAMPLES_DIR "/dtfo.toml";

// The comma-separated fields of one CSV line, as the tool writes them.
inline std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ','))
        out.push_back(f);
    return out;
}

// A server on a free loopback port, serving from construction to destruction.
struct Running {
    gdop_serve::Server server;
    int port;
    std::thread thread;

    explicit Running(const gdop_serve::Limits& limits = {}, const std::string& scenario = kScenario)
        : server(Options(limits, scenario)), port(server.Bind()), thread([this] { server.Run(); }) {
        httplib::Client c = Client();
        for (int k = 0; k < 200 && !c.Get("/api/points"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Running() {
        server.Stop();
        thread.join();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    static gdop_serve::Options Options(const gdop_serve::Limits& limits,
                                       const std::string& scenario) {
        gdop_serve::Options o;
        o.scenario_path = scenario;
        o.port = 0;
        o.limits = limits;
        return o;
    }
    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        return c;
    }
};

// The base of a test suite sharing one server: the suite's SetUpTestSuite
// starts `running`, and it stops after the suite's last test. Suite is the
// fixture itself, so that each suite has its own server.
template <class Suite, class Base = ::testing::Test>
class With_Server : public Base {
  protected:
    static void TearDownTestSuite() { running.reset(); }
    static inline std::unique_ptr<Running> running;
};

// A request the server refuses: its status and a part of its error message.
struct Refusal_Case {
    const char* name;
    const char* target;
    int status;
    const char* message;  // part of the error message
};

inline void PrintTo(const Refusal_Case& c, std::ostream* os) {
    *os << c.name << " (" << c.target << ")";
}

inline CPLJSONObject Parse(const std::string& text) {
    CPLJSONDocument d;
    EXPECT_TRUE(d.LoadMemory(text)) << text.substr(0, 200);
    return d.GetRoot();
}

inline bool Same_Bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace
