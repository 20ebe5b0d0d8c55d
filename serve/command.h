// command -- the `gdop serve` subcommand: its options and its run.
#pragma once

#include <CLI/CLI.hpp>

#include "serve/server.h"

namespace gdop_serve {

class Command {
  public:
    // Adds "serve" with its options to app.
    explicit Command(CLI::App& app);
    bool parsed() const { return cmd_->parsed(); }
    // Run -- serve until SIGINT or SIGTERM. Returns the exit status: 0 after
    // a signal, 1 on a bad scenario or an address that cannot be had.
    int Run();

  private:
    CLI::App* cmd_;
    Options opt_;
    int answer_mb_ = 1024;  // --max-answer-mb
};

}  // namespace gdop_serve
