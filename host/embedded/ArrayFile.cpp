#include "ArrayFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace backdrop::host {
namespace {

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

constexpr uint32_t kComplex = 0x100, kSparse = 0x200;

void writeArray(std::ostream &out, const mxArray *a) {
    const std::vector<int32_t> dims = dimensionsOf(a);
    put32(out, static_cast<uint32_t>(classOf(a)) | (mxIsComplex(a) ? kComplex : 0) | (mxIsSparse(a) ? kSparse : 0));
    put32(out, static_cast<uint32_t>(dims.size()));
    for (int32_t d : dims) put32(out, static_cast<uint32_t>(d));
    if (classOf(a) == mxCELL_CLASS) {
        for (std::size_t i = 0; i < elementCount(a); ++i) {
            const mxArray *element = cellElement(a, i);
            writeArray(out, element ? element : createNumeric({0, 0}).get()); // an empty slot as []
        }
        return;
    }
    if (classOf(a) == mxFUNCTION_CLASS) return;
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

Array readArray(std::istream &in, int depth) {
    if (depth > 32) throw std::runtime_error("structs nested too deeply");
    const uint32_t word = get32(in);
    const auto classid = static_cast<mxClassID>(word & 0xFF);
    if (word & ~(0xFFu | kComplex | kSparse)) throw std::runtime_error("unknown class word");
    const uint32_t ndims = get32(in);
    if (ndims > 64) throw std::runtime_error("too many dimensions");
    std::vector<int32_t> dims(ndims);
    for (auto &d : dims) {
        d = static_cast<int32_t>(get32(in));
        if (d < 0) throw std::runtime_error("negative dimension");
    }
    if (classid == mxCELL_CLASS) {
        Array c = createCell(dims);
        for (std::size_t i = 0; i < elementCount(c.get()); ++i) setCell(c.get(), i, readArray(in, depth + 1));
        return c;
    }
    if (classid == mxFUNCTION_CLASS) return createFunctionHandle();
    if (word & kSparse) {
        if (classid != mxDOUBLE_CLASS || dims.size() != 2) throw std::runtime_error("sparse: double matrices only");
        std::vector<double> nonzeros(get32(in));
        if (!nonzeros.empty() && !in.read(reinterpret_cast<char *>(nonzeros.data()),
                                          static_cast<std::streamsize>(nonzeros.size() * sizeof(double))))
            throw std::runtime_error("truncated");
        return createSparse(dims[0], dims[1], nonzeros);
    }
    if (classid == mxSTRUCT_CLASS) {
        Array s = createStruct(dims);
        const uint32_t nfields = get32(in);
        for (uint32_t f = 0; f < nfields; ++f) {
            const uint32_t length = get32(in);
            if (length > 4096) throw std::runtime_error("field name too long");
            std::string name(length, '\0');
            if (!in.read(&name[0], length)) throw std::runtime_error("truncated");
            setField(s.get(), name, readArray(in, depth + 1));
        }
        return s;
    }
    Array a = word & kComplex ? createComplex(dims, classid) : createNumeric(dims, classid);
    const std::size_t bytes = dataBytes(a.get());
    if (bytes && !in.read(static_cast<char *>(mxGetData(a.get())), static_cast<std::streamsize>(bytes)))
        throw std::runtime_error("truncated");
    return a;
}

} // namespace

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
    try {
        return readArray(in, 0);
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(path + ": " + e.what());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace backdrop::host
