#include "input/ImageHeader.h"

#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace backdrop::runner {
namespace {

// A WebP's size is in its first chunk (VP8X, VP8 or VP8L); 64 bytes hold it.
std::optional<ImageHeader> webpHeader(const unsigned char *start, std::size_t n) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(start, n, &features) != VP8_STATUS_OK) return std::nullopt;
    return ImageHeader{features.height, features.width, features.has_alpha ? 4 : 3, 1};
}

std::optional<ImageHeader> tiffHeader(const std::string &file) {
    // libtiff's messages would go to stderr: the caller says what went wrong.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, [](TIFF *, void *, const char *, const char *, va_list) { return 1; },
                                       nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF *, void *, const char *, const char *, va_list) { return 1; },
                                         nullptr);
    TIFF *tiff = TIFFOpenExt(file.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) return std::nullopt;
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 8;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tiff);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    // Sub-byte and odd widths are decoded to whole bytes (or more).
    const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
    return ImageHeader{static_cast<int>(height), static_cast<int>(width), samples, bytes};
}

} // namespace

std::optional<ImageHeader> readImageHeader(const std::string &file) {
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return std::nullopt;
    unsigned char start[64] = {};
    const std::size_t n = std::fread(start, 1, sizeof start, in.get());
    if (n >= 4 && (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0 ||
                   std::memcmp(start, "II+\0", 4) == 0 || std::memcmp(start, "MM\0+", 4) == 0))
        return tiffHeader(file);
    if (n >= 12 && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0)
        return webpHeader(start, n);
    std::rewind(in.get());
    int cols = 0, rows = 0, channels = 0;
    if (!stbi_info_from_file(in.get(), &cols, &rows, &channels)) return std::nullopt;
    std::rewind(in.get());
    const bool wide = stbi_is_16_bit_from_file(in.get()) != 0;
    return ImageHeader{rows, cols, channels, wide ? 2 : 1};
}

} // namespace backdrop::runner
