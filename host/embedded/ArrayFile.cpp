/*
 * Saves a host array, with everything nested in it, to a binary file and loads it back. Each array
 * is a class word with flag bits, a dimension count and the dimensions, followed by a payload that
 * depends on the class; cells and structs hold further arrays in the same form. The writer and the
 * reader both recurse through this layout, so a change to the order on one side needs the same
 * change on the other. Reading goes through a source that tracks the bytes left, and a malformed
 * file ends in an exception that carries its path.
 */
#include "ArrayFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace backdrop::host {
namespace {

// Low byte first whatever the machine's own order: 0x100 goes out as 00 01 00 00. Array data does
// not pass through here; it is copied as it lies in memory.
void put32(std::ostream &out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char *>(b), 4);
}

uint32_t get32(std::istream &in) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char *>(b), 4)) throw std::runtime_error("truncated");
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Flags sit just above the low byte, which holds the class id, so the two can share one word.
constexpr uint32_t kComplex = 0x100, kSparse = 0x200;

void writeArray(std::ostream &out, const mxArray *a) {
    const std::vector<int32_t> dims = dimensionsOf(a);
    put32(out, static_cast<uint32_t>(classOf(a)) | (mxIsComplex(a) ? kComplex : 0) | (mxIsSparse(a) ? kSparse : 0));
    put32(out, static_cast<uint32_t>(dims.size()));
    for (int32_t d : dims) put32(out, static_cast<uint32_t>(d));
    if (classOf(a) == mxCELL_CLASS) {
        for (std::size_t i = 0; i < elementCount(a); ++i) {
            const mxArray *element = cellElement(a, i);
            // The temporary empty array lives until the whole statement ends, so its pointer stays
            // valid through the recursive call.
            writeArray(out, element ? element : createNumeric({0, 0}).get()); // an empty slot as []
        }
        return;
    }
    if (classOf(a) == mxFUNCTION_CLASS) return;
    // The dimensions do not tell how many values a sparse array stores, so the count is written
    // ahead of the data.
    if (mxIsSparse(a)) put32(out, static_cast<uint32_t>(dataBytes(a) / elementSize(a)));
    if (classOf(a) == mxSTRUCT_CLASS) {
        const std::vector<std::string> names = fieldNames(a);
        put32(out, static_cast<uint32_t>(names.size()));
        for (const std::string &name : names) {
            put32(out, static_cast<uint32_t>(name.size()));
            out.write(name.data(), static_cast<std::streamsize>(name.size()));
            writeArray(out, field(a, name));
        }
        return;
    }
    out.write(static_cast<const char *>(mxGetData(a)), static_cast<std::streamsize>(dataBytes(a)));
}

// What a file can still give: every count read from it is checked against
// the bytes left before anything of that size is made, so a few bytes of
// header cannot ask for gigabytes.
struct Source {
    std::istream &in;
    std::uint64_t left; // bytes after the current position
    uint32_t word() {
        if (left < 4) throw std::runtime_error("truncated");
        left -= 4;
        return get32(in);
    }
    // Only checks and consumes nothing, so a caller can test a size before allocating and still
    // read those bytes afterwards.
    void need(std::uint64_t bytes, const char *what) {
        if (bytes > left)
            throw std::runtime_error(std::string("truncated: ") + what + " of " + std::to_string(bytes) +
                                     " bytes, the file holds " + std::to_string(left) + " more");
    }
    void read(void *to, std::uint64_t bytes) {
        need(bytes, "data");
        if (bytes && !in.read(static_cast<char *>(to), static_cast<std::streamsize>(bytes)))
            throw std::runtime_error("truncated");
        left -= bytes;
    }
};

constexpr uint32_t kLastClass = mxFUNCTION_CLASS;
// An element count whose bytes (at 16 a complex double) fit in 64 bits.
constexpr std::uint64_t kMostElements = std::uint64_t(1) << 59;

// The depth grows by one for each cell or struct entered, which bounds the recursion: the
// outermost array is at 0 and one at 33 is refused.
Array readArray(Source &src, int depth) {
    if (depth > 32) throw std::runtime_error("structs nested too deeply");
    const uint32_t word = src.word();
    if (word & ~(0xFFu | kComplex | kSparse)) throw std::runtime_error("unknown class word");
    // The class byte is checked before it becomes a class id.
    if ((word & 0xFF) > kLastClass) throw std::runtime_error("unknown class " + std::to_string(word & 0xFF));
    const auto classid = static_cast<mxClassID>(word & 0xFF);
    const uint32_t ndims = src.word();
    if (ndims > 64) throw std::runtime_error("too many dimensions");
    std::vector<int32_t> dims(ndims);
    std::uint64_t elements = 1;
    for (auto &d : dims) {
        d = static_cast<int32_t>(src.word());
        if (d < 0) throw std::runtime_error("negative dimension");
        // Dividing the limit keeps the test itself from overflowing: with 2^40 elements so far and
        // d = 2^20, the limit is 2^39 and the file is refused. A zero d skips the division and
        // makes the product 0.
        if (d != 0 && elements > kMostElements / static_cast<std::uint64_t>(d))
            throw std::runtime_error("dimensions too large: their product passes 2^59 elements");
        elements *= static_cast<std::uint64_t>(d);
    }
    // With no dimensions the loop leaves the product at 1, but such an array counts as empty.
    if (ndims == 0) elements = 0;
    if (classid == mxCELL_CLASS) {
        src.need(elements * 8, "a cell's elements"); // each at least a class word and a dimension count
        Array c = createCell(dims);
        for (std::size_t i = 0; i < elementCount(c.get()); ++i) setCell(c.get(), i, readArray(src, depth + 1));
        return c;
    }
    // The writer stops after the dimensions for this class, so there is no payload to consume.
    if (classid == mxFUNCTION_CLASS) return createFunctionHandle();
    if (word & kSparse) {
        if (classid != mxDOUBLE_CLASS || dims.size() != 2) throw std::runtime_error("sparse: double matrices only");
        const uint32_t count = src.word();
        if (count > elements) throw std::runtime_error("sparse: more non-zeros than elements");
        src.need(std::uint64_t(count) * sizeof(double), "non-zeros");
        std::vector<double> nonzeros(count);
        src.read(nonzeros.data(), nonzeros.size() * sizeof(double));
        return createSparse(dims[0], dims[1], nonzeros);
    }
    if (classid == mxSTRUCT_CLASS) {
        Array s = createStruct(dims);
        // The field count needs no check of its own: each field takes at least 12 bytes (name
        // length, class word, dimension count), so an inflated count soon runs out of file.
        const uint32_t nfields = src.word();
        for (uint32_t f = 0; f < nfields; ++f) {
            const uint32_t length = src.word();
            if (length > 4096) throw std::runtime_error("field name too long");
            std::string name(length, '\0');
            src.read(&name[0], length);
            setField(s.get(), name, readArray(src, depth + 1));
        }
        return s;
    }
    // The elements must be in the file before an array that size is made.
    Array probe = createNumeric({0, 0}, classid);
    // The empty probe supplies the element size of the class. A 3 by 4 complex double needs 12 * 8
    // * 2 = 192 bytes, and at the 2^59 limit the product is 2^63, which still fits.
    src.need(elements * elementSize(probe.get()) * (word & kComplex ? 2 : 1), "data");
    Array a = word & kComplex ? createComplex(dims, classid) : createNumeric(dims, classid);
    src.read(mxGetData(a.get()), dataBytes(a.get()));
    return a;
}

} // namespace

// Opening empties an existing file, so a failure partway can leave a partial one. Stream errors
// stick, which is why the single writes go untested until the check after the last of them.
void writeArrayFile(const std::string &path, const mxArray *array) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write("BDA1", 4);
    writeArray(out, array);
    if (!out) throw std::runtime_error("cannot write " + path);
}

Array readArrayFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    char magic[4];
    if (!in.read(magic, 4) || std::memcmp(magic, "BDA1", 4) != 0)
        throw std::runtime_error(path + ": not an array file");
    // Measures the file, then returns to just past the four magic bytes, so that the count of
    // bytes left matches the read position. A file of the magic alone gives 0, and the first word
    // read throws.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(4, std::ios::beg);
    Source src{in, end > 4 ? static_cast<std::uint64_t>(end - 4) : 0};
    try {
        return readArray(src, 0);
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(path + ": " + e.what());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace backdrop::host
