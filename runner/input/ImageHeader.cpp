/*
 * Works out an image's height, width, channels and bytes per sample without decoding its pixels.
 * readImageHeader looks at the first 64 bytes and picks a reader by signature. The WebP reader
 * works on those bytes alone, the TIFF reader opens the file again by name, and the others read on
 * from the same FILE, which must first be rewound. A library failure becomes an empty result; for
 * libpng and libjpeg that takes a longjmp back into the reader.
 */
#include "input/ImageHeader.h"

#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace backdrop::runner {
namespace {

// A WebP's size is in its first chunk (VP8X, VP8 or VP8L); 64 bytes hold it.
std::optional<ImageHeader> webpHeader(const unsigned char *start, std::size_t n) {
    WebPBitstreamFeatures features;
    // Any other status, such as too few bytes, gives no header.
    if (WebPGetFeatures(start, n, &features) != VP8_STATUS_OK) return std::nullopt;
    return ImageHeader{features.height, features.width, features.has_alpha ? 4 : 3, 1};
}

// libpng reads the chunks before the pixel data; its errors come back here.
std::optional<ImageHeader> pngHeader(FILE *in) {
    // libpng does not allow its error function to return, so it jumps to the setjmp below.
    // Warnings are dropped.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr,
        [](png_structp p, png_const_charp) { png_longjmp(p, 1); }, [](png_structp, png_const_charp) {});
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::optional<ImageHeader> header;
    // setjmp gives 0 on the direct call and nonzero after an error, which skips the block and
    // leaves header empty. Both ways reach the clean-up.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        // The size claimed, however large: the budget decides.
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        png_init_io(png, in);
        png_read_info(png, info);
        const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
        // As OpenCV decodes them: palettes as colour, grey with alpha as colour with alpha.
        int channels = png_get_channels(png, info);
        // png_get_channels says 1 for a palette image and 2 for grey with alpha, hence the
        // corrections.
        if (type == PNG_COLOR_TYPE_PALETTE) channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
        else if (type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 4;
        // Depths of 1, 2, 4 and 8 bits count as one byte a sample, 16 bits as two.
        header = ImageHeader{static_cast<int>(png_get_image_height(png, info)),
                             static_cast<int>(png_get_image_width(png, info)), channels, depth > 8 ? 2 : 1};
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return header;
}

// libjpeg reads the markers up to the first scan.
std::optional<ImageHeader> jpegHeader(FILE *in) {
    struct Errors {
        // Must stay the first member: error_exit gets a pointer to the manager and casts it back
        // to Errors to reach the jump buffer.
        jpeg_error_mgr manager;
        std::jmp_buf back;
    } errors;
    jpeg_decompress_struct jpeg;
    jpeg.err = jpeg_std_error(&errors.manager);
    // libjpeg's own error_exit ends the process, and a replacement must not return either.
    errors.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors *>(c->err)->back, 1); };
    errors.manager.output_message = [](j_common_ptr) {};
    std::optional<ImageHeader> header;
    jpeg_create_decompress(&jpeg);
    if (setjmp(errors.back) == 0) {
        jpeg_stdio_src(&jpeg, in);
        if (jpeg_read_header(&jpeg, TRUE) == JPEG_HEADER_OK)
            header = ImageHeader{static_cast<int>(jpeg.image_height), static_cast<int>(jpeg.image_width),
                                 jpeg.num_components, jpeg.data_precision > 8 ? 2 : 1};
    }
    jpeg_destroy_decompress(&jpeg);
    return header;
}

std::optional<ImageHeader> tiffHeader(const std::string &file) {
    // libtiff's messages would go to stderr: the caller says what went wrong.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    // Returning 1 marks the message as handled, so libtiff does not pass it on to its global
    // handlers.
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
    // The Defaulted calls fill in the TIFF default when a tag is absent. Width and height have
    // none and would stay 0, which is refused below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tiff);
    // The sizes are unsigned 32-bit in the file and would turn negative as int past this limit.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    // Sub-byte and odd widths are decoded to whole bytes (or more).
    const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
    // A 12-bit sample, for example, counts as 2 bytes and a 32-bit one as 4.
    return ImageHeader{static_cast<int>(height), static_cast<int>(width), samples, bytes};
}

} // namespace

std::optional<ImageHeader> readImageHeader(const std::string &file) {
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return std::nullopt;
    unsigned char start[64] = {};
    const std::size_t n = std::fread(start, 1, sizeof start, in.get());
    // Little- and big-endian TIFF, classic (*) and BigTIFF (+). The length is given to memcmp
    // because the signatures contain a zero byte.
    if (n >= 4 && (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0 ||
                   std::memcmp(start, "II+\0", 4) == 0 || std::memcmp(start, "MM\0+", 4) == 0))
        return tiffHeader(file);
    // Bytes 4 to 7 hold the RIFF size, so they are left out of the comparison.
    if (n >= 12 && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0)
        return webpHeader(start, n);
    // The signature read moved the file position, and the readers below expect the start of the
    // file.
    std::rewind(in.get());
    if (n >= 8 && png_sig_cmp(start, 0, 8) == 0) return pngHeader(in.get());
    if (n >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF) return jpegHeader(in.get());
    int cols = 0, rows = 0, channels = 0;
    // Whatever matched no signature above is left to stb_image to recognise or refuse.
    if (!stbi_info_from_file(in.get(), &cols, &rows, &channels)) return std::nullopt;
    std::rewind(in.get());
    const bool wide = stbi_is_16_bit_from_file(in.get()) != 0;
    return ImageHeader{rows, cols, channels, wide ? 2 : 1};
}

} // namespace backdrop::runner
