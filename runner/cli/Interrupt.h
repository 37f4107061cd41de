// Ctrl-C and SIGTERM during a run: the first one asks the run to stop after
// its current frames and finish its outputs; a second one ends the program.
#ifndef BACKDROP_RUNNER_CLI_INTERRUPT_H
#define BACKDROP_RUNNER_CLI_INTERRUPT_H

#include <atomic>

namespace backdrop::runner::cli {

// Ctrl-C (or SIGTERM) once: finish the current frame and the outputs, then
// exit with 130 (143). A second one ends the program at once.
extern std::atomic<bool> stopRequested;
// The signal that set stopRequested.
extern std::atomic<int> stopSignal;

extern "C" void onInterrupt(int signal);

} // namespace backdrop::runner::cli

#endif
