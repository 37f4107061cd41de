// A process that holds an output folder's lock, as a run does, until it is
// killed: for tests of a second run into the same folder.
#ifndef BACKDROP_FOLDER_HOLDER_H
#define BACKDROP_FOLDER_HOLDER_H

#include "output/OutputLock.h"

#include <filesystem>

#include <unistd.h>

namespace backdrop::test {

// Returns once the child holds `dir`; -1 when it cannot start.
inline pid_t folderHolder(const std::filesystem::path &dir) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(ready[0]);
        runner::OutputLock lock(dir.string());
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char c;
    const bool held = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

} // namespace backdrop::test

#endif
