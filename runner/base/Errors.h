// The error a run reports to its user as it stands, one line.
#ifndef BACKDROP_RUNNER_BASE_ERRORS_H
#define BACKDROP_RUNNER_BASE_ERRORS_H

#include <stdexcept>

namespace backdrop::runner {

// The video does not fit the run: too few frames to train, a frame of
// another size, an output folder that holds results.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace backdrop::runner

#endif
