// The size of an image file from its header alone, before anything is
// decoded: a file that claims a huge size is found without the memory it
// would take. PNG through libpng, JPEG through libjpeg, TIFF through
// libtiff, WebP through libwebp, BMP and PNM through stb_image (which
// refuses the headers of images past 1 GB itself), each known by its first
// bytes.
#ifndef BACKDROP_RUNNER_INPUT_IMAGE_HEADER_H
#define BACKDROP_RUNNER_INPUT_IMAGE_HEADER_H

#include <cstdint>
#include <optional>
#include <string>

namespace backdrop::runner {

struct ImageHeader {
    int rows = 0, cols = 0;
    int channels = 0;    // as stored: 1 grey, 3 colour, 4 with alpha ...
    int sampleBytes = 1; // 1, 2 (16-bit), 4 (float) ...
    // The bytes its pixels take once decoded as stored.
    std::uint64_t decodedBytes() const {
        return std::uint64_t(rows) * std::uint64_t(cols) * std::uint64_t(channels) * std::uint64_t(sampleBytes);
    }
};

// Empty when the file cannot be opened or its header is not one of those
// known here.
std::optional<ImageHeader> readImageHeader(const std::string &file);

} // namespace backdrop::runner

#endif
