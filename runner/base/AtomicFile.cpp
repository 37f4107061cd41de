/*
 * Writes a byte string or an encoded image to a path by way of a temporary file. Both public
 * writers end in writeAll, which creates the temporary file, writes it in full, closes it and
 * hands it to commitFile for the rename. A failure after the temporary file is created removes it
 * and throws WriteError, leaving whatever stood at the path before.
 */
#include "base/AtomicFile.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace backdrop::runner {

// The temporary file must share the target's folder because rename cannot cross file systems:
// "out/a.png" gives "out/.a.png.tmp".
std::string temporaryNameFor(const std::string &path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

namespace {

[[noreturn]] void fail(const std::string &path, int error) {
    throw WriteError("cannot write " + path + ": " + std::strerror(error));
}

void writeAll(const std::string &path, const unsigned char *data, std::size_t size) {
    const std::string temporary = temporaryNameFor(path);
    // A new file of our own, never one that is there already: a name left
    // by an interrupted run, or a link planted to make us write elsewhere,
    // is removed (the link itself, not what it points to) and made afresh.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {
        // POSIX lets unlink refuse a directory with EPERM, so that code is reported as EISDIR.
        if (::unlink(temporary.c_str()) != 0) fail(path, errno == EPERM ? EISDIR : errno);
        fd = ::open(temporary.c_str(), flags, 0644);
    }
    if (fd < 0) fail(path, errno);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC stands in. The code is saved first
            // because close and unlink may overwrite errno.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write at close, so the rename waits for its result.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(path, error);
    }
    commitFile(temporary, path);
}

} // namespace

void commitFile(const std::string &temporary, const std::string &path) {
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(path, error);
    }
}

void writeFileAtomic(const std::string &path, const std::string &bytes) {
    writeAll(path, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

void writeImageAtomic(const std::string &path, const cv::Mat &image, const std::vector<int> &params) {
    std::vector<unsigned char> encoded;
    const std::string ext = fs::path(path).extension().string();
    // Encoding happens in memory before a file is opened, so an image that cannot be encoded
    // leaves the disk untouched.
    if (!cv::imencode(ext, image, encoded, params)) throw WriteError("cannot encode " + path + " as " + ext);
    writeAll(path, encoded.data(), encoded.size());
}

} // namespace backdrop::runner
