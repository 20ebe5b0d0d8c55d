// command -- see command.h.
#include "serve/command.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "gdop/engine.hpp"

namespace gdop_serve {

Command::Command(CLI::App& app) {
    cmd_ = app.add_subcommand(
        "serve", "Local web explorer: the map follows dragged stations (HTTP on loopback)");
    cmd_->footer("Example: gdop serve examples/dtfo.toml, then open the printed address");
    cmd_->add_option("scenario", opt_.scenario_path, "Scenario file (TOML)")->required();
    cmd_->add_option("--port", opt_.port, "TCP port (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd_->add_option("--bind", opt_.bind,
                     "Address to listen on (any but loopback exposes the explorer, which has "
                     "no authentication, to the network)")
        ->capture_default_str();
    Limits& l = opt_.limits;
    cmd_->add_option("--max-nodes", l.max_nodes, "Nodes of one map request at most")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 29))
        ->capture_default_str();
    cmd_->add_option("--max-epochs", l.max_epochs, "Epochs of one timeline request at most")
        ->check(CLI::Range(1, 10000000))
        ->capture_default_str();
    cmd_->add_option("--workers", l.workers, "Computations at once (default: the cores)")
        ->check(CLI::Range(1, 4096));
    cmd_->add_option("--queue-wait-ms", l.queue_wait_ms,
                     "How long a request waits for a worker before 503, ms")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    cmd_->add_option("--max-answer-mb", answer_mb_,
                     "Memory for answers in flight (maps and their bodies until sent), MiB")
        ->check(CLI::Range(16, 1 << 20))
        ->capture_default_str();
    cmd_->add_option("--timeout-ms", l.timeout_ms, "Time limit of one computation, ms")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
}

int Command::Run() {
    // Blocks of 4 MiB and more (maps and answers) straight from the system
    // and back to it when freed: without it glibc raises the threshold after
    // the first large free, and each worker's arena keeps what its last
    // answer took.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    opt_.limits.answer_bytes = std::int64_t{answer_mb_} << 20;
    // SIGINT, SIGTERM and SIGHUP (a closed terminal) go to one waiting
    // thread, which stops the server; blocked before any server thread
    // exists, so that they inherit it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        Server server(opt_);
        const int port = server.Bind();
        if (!server.warning().empty())
            std::fprintf(stderr, "gdop serve: %s\n", server.warning().c_str());
        const bool v6 = opt_.bind.find(':') != std::string::npos;
        std::printf("gdop serve: %s on http://%s%s%s:%d/ (Ctrl-C stops)\n",
                    opt_.scenario_path.c_str(), v6 ? "[" : "", opt_.bind.c_str(), v6 ? "]" : "",
                    port);
        std::fflush(stdout);
        std::thread waiter([&server, &stop_signals] {
            int sig = 0;
            sigwait(&stop_signals, &sig);
            server.Stop();
        });
        server.Run();
        // Ended without a signal (the listening socket failed): wake the waiter.
        kill(getpid(), SIGTERM);
        waiter.join();
        return 0;
    } catch (const gdop::Input_Error& e) {
        std::fprintf(stderr, "gdop: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gdop serve: %s\n", e.what());
    }
    return 1;
}

}  // namespace gdop_serve
