// Files that appear whole or not at all: each is written under a temporary
// name in the same folder and renamed into place, so a full or read-only
// disk, or an interrupted run, never leaves a truncated result behind.
#ifndef BACKDROP_RUNNER_BASE_ATOMIC_FILE_H
#define BACKDROP_RUNNER_BASE_ATOMIC_FILE_H

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace backdrop::runner {

// A file could not be written; the message names the file and the reason.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The temporary name used for `path`: .NAME.tmp in the same folder, opened
// as a new file (O_EXCL, O_NOFOLLOW).
std::string temporaryNameFor(const std::string &path);

void writeFileAtomic(const std::string &path, const std::string &bytes);
// Encodes by the extension of `path` (.png, .jpg, .bmp, ...).
void writeImageAtomic(const std::string &path, const cv::Mat &image, const std::vector<int> &params = {});
// Renames a finished temporary file into place.
void commitFile(const std::string &temporary, const std::string &path);

} // namespace backdrop::runner

#endif
