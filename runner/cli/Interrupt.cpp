/*
 * Holds the stop state as two atomics that running work can poll; a repeated signal gets its
 * default action back.
 */
#include "cli/Interrupt.h"

#include <csignal>

namespace backdrop::runner::cli {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{SIGINT};

extern "C" void onInterrupt(int signal) {
    if (!stopRequested) stopSignal = signal;
    if (stopRequested.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

} // namespace backdrop::runner::cli
