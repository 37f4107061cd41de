// One command of `backdrop`: its options on the command line, the check of
// their values once parsed, and the work.
#ifndef BACKDROP_RUNNER_CLI_COMMAND_H
#define BACKDROP_RUNNER_CLI_COMMAND_H

#include <CLI/CLI.hpp>

namespace backdrop::runner::cli {

class Command {
  public:
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
    bool chosen() const { return app_->parsed(); }
    // Option text to values; throws with the message for a wrong value.
    virtual void check() {}
    // The work; returns the exit status. Throws on failure.
    virtual int run() = 0;

  protected:
    Command() = default;
    CLI::App *app_ = nullptr;
};

} // namespace backdrop::runner::cli

#endif
