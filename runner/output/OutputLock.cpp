/*
 * Takes an exclusive flock on a folder and lets the thread that took it share it. The lock lives
 * in a Held, owned jointly by OutputLock objects, and ends when the last of them lets go. A
 * registry of weak pointers, keyed by device and inode, lets the constructor find a living Held
 * before it asks the kernel. flockHolder supplies the pid for the refusal message.
 */
#include "output/OutputLock.h"
#include "base/Errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace backdrop::runner {

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

// The folders this process holds, so the thread holding one can take it
// again without conflicting with its own lock.
std::recursive_mutex registryMutex; // a Held may end while it is locked
std::map<FolderKey, std::weak_ptr<void>> &registry() {
    static std::map<FolderKey, std::weak_ptr<void>> held;
    return held;
}

} // namespace

struct OutputLock::Held {
    int fd = -1;
    FolderKey key;
    std::thread::id owner;
    ~Held() {
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex);
            auto it = registry().find(key);
            // By now this Held has no owners left, so its own entry reads as expired; an entry
            // with a living Held stays.
            if (it != registry().end() && it->second.expired()) registry().erase(it);
        }
        if (fd >= 0) ::close(fd); // releases the lock
    }
};

long flockHolder(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    long exact = 0, byInode = 0;
    int inodeMatches = 0;
    // "1: FLOCK  ADVISORY  WRITE 11769 fe:00:11063371 0 EOF"; waiters are listed with "->".
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, type, mode, access, device;
        long pid = 0;
        // A waiter's "->" shifts the fields by one, so reading pid meets the word WRITE, fails,
        // and the line is skipped.
        if (!(fields >> id >> type >> mode >> access >> pid >> device)) continue;
        if (type != "FLOCK" || access != "WRITE") continue;
        unsigned major_ = 0, minor_ = 0;
        unsigned long inode = 0;
        // The device numbers are hexadecimal and the inode decimal: fe:00:11063371 is major 254,
        // minor 0, inode 11063371.
        if (std::sscanf(device.c_str(), "%x:%x:%lu", &major_, &minor_, &inode) != 3 || inode != st.st_ino) continue;
        if (major_ == major(st.st_dev) && minor_ == minor(st.st_dev)) exact = pid;
        // Some file systems list another device number than stat gives.
        byInode = pid;
        ++inodeMatches;
    }
    // Inode numbers are unique only within one file system, so without a device match a lone inode
    // match is accepted, but two or more give 0.
    return exact ? exact : inodeMatches == 1 ? byInode : 0;
}

OutputLock::OutputLock(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw RunError("cannot open output folder " + dir + ": " + std::strerror(errno));
    struct stat st {};
    ::fstat(fd, &st);
    const FolderKey key{st.st_dev, st.st_ino};
    // Kept to the end of the constructor, so that lookup, flock and registration are one step for
    // the threads of this process.
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    auto it = registry().find(key);
    if (it != registry().end()) {
        if (std::shared_ptr<void> mine = it->second.lock()) {
            auto held = std::static_pointer_cast<Held>(mine);
            // flock belongs to the open file, so a second open would conflict even within this
            // process. The owner thread shares the Held instead; another thread falls through to
            // flock and is refused.
            if (held->owner == std::this_thread::get_id()) {
                ::close(fd);
                held_ = std::move(held);
                return;
            }
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            warning_ = "cannot lock the output folder " + dir + " (" + std::strerror(error) +
                       "): a second run into it at the same time would not be noticed";
            return;
        }
        const long pid = flockHolder(dir);
        ::close(fd);
        throw RunError(dir + " is in use by another backdrop run" +
                       (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()));
    }
    auto held = std::make_shared<Held>();
    held->fd = fd;
    held->key = key;
    held->owner = std::this_thread::get_id();
    registry()[key] = held;
    held_ = std::move(held);
}

OutputLock::~OutputLock() = default;

} // namespace backdrop::runner
