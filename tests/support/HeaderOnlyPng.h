// A PNG file of nothing but its header, claiming any size: an image bomb
// for tests, without the memory a real one would take to make.
#ifndef BACKDROP_HEADER_ONLY_PNG_H
#define BACKDROP_HEADER_ONLY_PNG_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace backdrop::test {

// The CRC-32 of a PNG chunk's type and data.
inline uint32_t pngCrc(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// IHDR claiming cols x rows of 8-bit RGBA, an empty IDAT, then IEND: no
// pixel data at all.
inline void headerOnlyPng(const std::filesystem::path &file, uint32_t cols, uint32_t rows) {
    auto big = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
    };
    const std::string ihdr = "IHDR" + big(cols) + big(rows) + std::string("\x08\x06\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += big(13) + ihdr + big(pngCrc(ihdr));
    png += big(0) + "IDAT" + big(pngCrc("IDAT"));
    png += big(0) + "IEND" + big(pngCrc("IEND"));
    std::ofstream(file, std::ios::binary) << png;
}

} // namespace backdrop::test

#endif
