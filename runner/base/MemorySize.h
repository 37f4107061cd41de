// Sizes of memory as a person writes them: "4G", "512M", "1.5G", "65536"
// (K, M, G and T are powers of 1024), and this machine's physical memory.
#ifndef BACKDROP_RUNNER_BASE_MEMORY_SIZE_H
#define BACKDROP_RUNNER_BASE_MEMORY_SIZE_H

#include <cstdint>
#include <optional>
#include <string>

namespace backdrop::runner {

// Whole bytes; empty when `text` is not a size (0, or at least one byte).
std::optional<double> parseMemorySize(const std::string &text);

// A size as parseMemorySize reads it back, in the largest unit that holds
// it whole: "4G", "1536M", "1000", "0".
std::string memorySizeSetting(double bytes);

// "11.7 GB", "512.0 MB", "900 bytes" (powers of 1024).
std::string memorySizeText(double bytes);

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t physicalMemory();

} // namespace backdrop::runner

#endif
