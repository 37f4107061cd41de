// An advisory lock on an output folder, held for a run: a second run into
// the same folder at the same time is refused at once, naming the process
// that holds it. The kernel releases the lock when the holder ends, however
// it ends, so a crashed run never blocks the next one.
#ifndef BACKDROP_RUNNER_OUTPUT_OUTPUT_LOCK_H
#define BACKDROP_RUNNER_OUTPUT_OUTPUT_LOCK_H

#include <memory>
#include <string>

namespace backdrop::runner {

class OutputLock {
  public:
    OutputLock() = default; // holds nothing
    // Locks the folder `dir`, which exists. Throws RunError "DIR is in use
    // by another backdrop run (pid N)" when another process, or another
    // thread of this one, holds it. The thread holding a folder may lock it
    // again (the command's report after the run); the lock goes with the
    // last of those. On a file system without locks the run goes on
    // unlocked, and warning() says so.
    explicit OutputLock(const std::string &dir);
    ~OutputLock();
    OutputLock(OutputLock &&) noexcept = default;
    OutputLock &operator=(OutputLock &&) noexcept = default;

    bool held() const { return held_ != nullptr; }
    const std::string &warning() const { return warning_; }
    void release() { held_.reset(); }

  private:
    struct Held;
    std::shared_ptr<Held> held_;
    std::string warning_;
};

// The process holding an exclusive flock on the file or folder `path`, as
// the kernel lists it; 0 when none is listed.
long flockHolder(const std::string &path);

} // namespace backdrop::runner

#endif
