// A video's progress on the terminal: frame, rate and time left.
#ifndef BACKDROP_RUNNER_CLI_TERMINAL_PROGRESS_H
#define BACKDROP_RUNNER_CLI_TERMINAL_PROGRESS_H

#include <chrono>
#include <string>

namespace backdrop::runner::cli {

// Progress on a terminal, rewritten in place; nothing when stderr is not one.
class TerminalProgress {
  public:
    TerminalProgress(std::string name, bool quiet);
    ~TerminalProgress() { clear(); }
    void operator()(int done, int total);
    void clear();

  private:
    std::string name_;
    bool on_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shown_{};
};

} // namespace backdrop::runner::cli

#endif
