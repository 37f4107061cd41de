// The embedded host: arrays, deep copies, allocator accounting, the error
// path, the console, and what the plug-in files export.
#include "ElfSymbols.h"
#include "TestSupport.h"

#include "ArrayFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>

using namespace backdrop;
using namespace backdrop::test;

namespace {

// Nests data three ways: a plain double field, a struct field holding its own double field, and a
// 12-byte uint8 field of three dimensions. The deep-copy test writes into one array of each kind,
// so a change of names or sizes here must be matched by its indices. `inner` is moved into the
// record, so callers hold a single handle.
host::Array sampleRecord() {
    host::Array record = host::createStruct();
    host::setField(record.get(), "A", host::createDouble({2, 2}, {1, 2, 3, 4}));
    host::Array inner = host::createStruct();
    host::setField(inner.get(), "B", host::createDouble({1, 3}, {5, 6, 7}));
    host::setField(record.get(), "Inner", std::move(inner));
    host::setField(record.get(), "Bytes", host::createNumeric({2, 2, 3}, mxUINT8_CLASS));
    return record;
}

} // namespace

TEST(EmbeddedHost, DuplicateIsDeepAndIndependent) {
    host::Array record = sampleRecord();
    // Taken ahead of the writes below, as the reference that shows whether any of them reached
    // `record`.
    host::Array before = host::duplicate(record.get());
    mxArray *copy = nullptr;
    // The duplicate belongs to this call and is reclaimed when it ends, so `copy` must not be used
    // after the lambda.
    host::CallReport report = host::hostCall([&] {
        copy = mxDuplicateArray(record.get());
        mxGetPr(mxGetField_700(copy, 0, "A"))[0] = -1.0;
        // Writes hit the last element of each buffer: index 2 of the three values in B, and index
        // 11 of the 2 * 2 * 3 bytes.
        mxGetPr(mxGetField_700(mxGetField_700(copy, 0, "Inner"), 0, "B"))[2] = -7.0;
        static_cast<unsigned char *>(mxGetData(mxGetField_700(copy, 0, "Bytes")))[11] = 9;
    });
    EXPECT_FALSE(report.failed);
    EXPECT_TRUE(host::identical(record.get(), before.get()));
    // The duplicate contains four more arrays (A, Inner, B and Bytes), yet the count is one: an
    // array goes back together with what it holds.
    EXPECT_EQ(report.arraysReclaimed, 1u) << "an array made in a call and not returned goes back to the host";
}

// N is the product of all dimensions after the first, so 2 x 3 x 4 reports M = 2 and N = 3 * 4 =
// 12. The 0 x 3 case keeps its shape although it has no elements.
TEST(EmbeddedHost, CreatedArraysAreZeroFilledWithTheirShape) {
    struct Case {
        std::vector<int32_t> dims;
        mxClassID classid;
        int32_t m, n;
    };
    const Case cases[] = {
        {{2, 3, 4}, mxDOUBLE_CLASS, 2, 12},
        {{5, 4, 3}, mxUINT8_CLASS, 5, 12},
        {{0, 3}, mxDOUBLE_CLASS, 0, 3},
        {{3, 2, 1}, mxDOUBLE_CLASS, 3, 2},
    };
    for (const Case &c : cases) {
        // Each case runs in a host call of its own, which takes back the array it makes. A failing
        // ASSERT_EQ leaves just the lambda, so the remaining cases still run.
        host::hostCall([&] {
            mxArray *a = mxCreateNumericArray_700(static_cast<int>(c.dims.size()), c.dims.data(), c.classid, mxREAL);
            EXPECT_EQ(mxGetM(a), c.m);
            EXPECT_EQ(mxGetN(a), c.n);
            EXPECT_EQ(mxGetDimensions_700(a)[0], c.dims[0]);
            EXPECT_EQ(mxGetDimensions_700(a)[1], c.dims[1]);
            const auto *bytes = static_cast<const unsigned char *>(mxGetData(a));
            // A size in bytes: 24 doubles give 192. For 0 x 3 it is 0, and the data pointer is
            // never read.
            const size_t count = host::elementCount(a) * host::elementSize(a);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        });
    }
}

TEST(EmbeddedHost, NormalCallGivesBackEveryBufferAndPrints) {
    host::Plugin probe(pluginPath("HostProbe"));
    // The baseline counts mxMalloc buffers, not array storage: `mode` and `out` are still alive
    // when the same number is expected again below.
    const size_t live = host::liveBuffers();
    host::ConsoleCapture console;
    host::Array mode = scalar(0);
    std::vector<host::Array> out = probe.call(1, {mode.get()});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(values(out[0].get()), std::vector<double>{42.0});
    // These are the two mxMalloc calls of mode 0; the array it returns is not counted as a buffer.
    EXPECT_EQ(host::lastCall().buffersTaken, 2u);
    EXPECT_EQ(host::lastCall().buffersLeft, 0u);
    EXPECT_EQ(host::liveBuffers(), live);
    EXPECT_EQ(console.text(), "probe 0 0.500000\n");
}

// In mode 1 the probe's mexErrMsgTxt ends the plug-in function, and `call` turns that into a
// PluginError carrying the text unchanged, newline included.
TEST(EmbeddedHost, FailedCallDeliversMessageAndReclaims) {
    host::Plugin probe(pluginPath("HostProbe"));
    const size_t live = host::liveBuffers();
    host::ConsoleCapture console;
    host::Array mode = scalar(1);
    try {
        probe.call(1, {mode.get()});
        FAIL() << "the call should have failed";
    } catch (const host::PluginError &e) {
        EXPECT_STREQ(e.what(), "probe failed\n");
    }
    // The report of a call stays readable through lastCall even when the call threw and returned
    // nothing.
    EXPECT_TRUE(host::lastCall().failed);
    EXPECT_EQ(host::lastCall().buffersLeft, 3u);
    // The probe had already stored this array in plhs[0], but a failed call delivers no outputs,
    // so it is reclaimed.
    EXPECT_EQ(host::lastCall().arraysReclaimed, 1u);
    EXPECT_EQ(host::liveBuffers(), live) << "the host reclaims what a failed call left";
    EXPECT_EQ(console.text(), "about to fail\n") << "control did not come back after mexErrMsgTxt";
}

// buffersLeft is what the plug-in failed to free, counted before the host cleans up. That is why
// it can be 1 while the live count is back at its baseline.
TEST(EmbeddedHost, BuffersLeftByANormalCallAreCountedAndReclaimed) {
    host::Plugin probe(pluginPath("HostProbe"));
    const size_t live = host::liveBuffers();
    host::Array mode = scalar(2);
    probe.call(1, {mode.get()});
    EXPECT_EQ(host::lastCall().buffersLeft, 1u);
    EXPECT_EQ(host::liveBuffers(), live);
}

TEST(EmbeddedHost, MissingPluginIsAClearError) {
    EXPECT_THROW(host::Plugin("/nonexistent/Nothing.mexa64"), std::runtime_error);
}

#ifndef _WIN32 // ELF files; tests/windows checks the Windows export tables
TEST(PluginFiles, ExportOnlyTheEntryPointsWithVersionMex) {
    std::vector<std::string> files = {pluginPath("Veltrano")};
#if BACKDROP_WITH_OCTAVE
    files.push_back(std::string(BACKDROP_OCTAVE_PLUGIN_DIR) + "/Veltrano.mex");
#endif
    for (const std::string &file : files) {
        // Names come with their symbol version, as in mexFunction@@MEX. Comparing whole sets
        // catches a missing entry point as well as an extra exported symbol.
        std::set<std::string> names = definedDynamicSymbols(file);
        names.erase("MEX"); // the version definition itself
        EXPECT_EQ(names, (std::set<std::string>{"mexFunction@@MEX", "mexVersion@@MEX"})) << file;
    }
    host::Plugin veltrano(pluginPath("Veltrano"));
    EXPECT_EQ(veltrano.version(), "MATLAB R14 native");
    // The dynamic section lists the libraries the loader must bring in; the quotes keep a path
    // with spaces in one piece.
    const std::string needed = commandOutput("readelf -d '" + pluginPath("Veltrano") + "'");
    EXPECT_NE(needed.find(BACKDROP_PLUGIN_HOST_LIBRARY), std::string::npos) << "links against the embedded host";
}
#endif

// dataBytes covers an array's own storage: complex single 2 x 2 takes 4 elements * 2 parts * 4
// bytes = 32, and a cell counts its pointers but not what they point to. A sparse array still
// reports 4 * 5 = 20 elements.
TEST(EmbeddedHost, AnswersWhatAnArrayIsForEveryKindItCanMake) {
    struct Case {
        const char *what;
        host::Array array;
        mxClassID classid;
        bool complex, sparse;
        int32_t ndims;
        size_t elements, dataBytes;
    };
    // Filled before the table because it is moved into it; one element is empty and one holds a
    // value, so copying and file storage meet both.
    host::Array cell = host::createCell({2, 1});
    host::setCell(cell.get(), 0, host::createNumeric({0, 0}));
    host::setCell(cell.get(), 1, scalar(3));
    const Case cases[] = {
        {"double", host::createNumeric({2, 3, 4}), mxDOUBLE_CLASS, false, false, 3, 24, 192},
        {"int16", host::createNumeric({5, 1}, mxINT16_CLASS), mxINT16_CLASS, false, false, 2, 5, 10},
        {"complex single", host::createComplex({2, 2}, mxSINGLE_CLASS), mxSINGLE_CLASS, true, false, 2, 4, 32},
        // A sparse 4 x 5 holds its two non-zeros only.
        {"sparse", host::createSparse(4, 5, {1.5, -2}), mxDOUBLE_CLASS, false, true, 2, 20, 16},
        {"cell", std::move(cell), mxCELL_CLASS, false, false, 2, 2, 2 * sizeof(mxArray *)},
        {"function handle", host::createFunctionHandle(), mxFUNCTION_CLASS, false, false, 2, 1, 0},
        {"empty struct", host::createStruct({0, 0}), mxSTRUCT_CLASS, false, false, 2, 0, 0},
        {"struct array", host::createStruct({3, 1}), mxSTRUCT_CLASS, false, false, 2, 3, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mxGetClassID(c.array.get()), c.classid) << c.what;
        EXPECT_EQ(mxIsComplex(c.array.get()), c.complex) << c.what;
        EXPECT_EQ(mxIsSparse(c.array.get()), c.sparse) << c.what;
        EXPECT_EQ(mxGetNumberOfDimensions_700(c.array.get()), c.ndims) << c.what;
        EXPECT_EQ(mxGetNumberOfElements(c.array.get()), c.elements) << c.what;
        EXPECT_EQ(host::dataBytes(c.array.get()), c.dataBytes) << c.what;
        // Deep copies and array files keep every kind as it is.
        const host::Array copy = host::duplicate(c.array.get());
        EXPECT_TRUE(host::identical(copy.get(), c.array.get())) << c.what;
        const std::string file = ::testing::TempDir() + "kind.bda";
        host::writeArrayFile(file, c.array.get());
        EXPECT_TRUE(host::identical(host::readArrayFile(file).get(), c.array.get())) << c.what;
        std::remove(file.c_str());
    }
    // An empty struct array has no element 0 to take a field from.
    host::Array empty = host::createStruct({0, 0});
    // Setting a field here must be accepted even though there is no element to hold the value; the
    // lookup then gives null.
    host::setField(empty.get(), "A", scalar(1));
    EXPECT_EQ(mxGetField_700(empty.get(), 0, "A"), nullptr);
}

// Element 1 is never set, so duplication also has to cope with a null element and keep it null.
TEST(EmbeddedHost, ACellsCopyOwnsCopiesOfItsElements) {
    host::Array cell = host::createCell({1, 2});
    host::setCell(cell.get(), 0, host::createDouble({1, 2}, {1, 2}));
    host::Array copy = host::duplicate(cell.get());
    mxGetPr(host::cellElement(copy.get(), 0))[1] = -5;
    EXPECT_EQ(values(host::cellElement(cell.get(), 0)), (std::vector<double>{1, 2}));
    EXPECT_EQ(host::cellElement(copy.get(), 1), nullptr);
}

// Sizes must be checked before they are used to allocate. (2^31-1)^2 doubles need about 2^65
// bytes, which overflows 64 bits, so the dimensions are refused. 65536 x 65536 doubles need 2^35
// bytes, which fits, so that header is refused by comparison with the bytes left in the file.
TEST(ArrayFile, RefusesHeadersThatAskForMoreThanTheFileHolds) {
    // Hand-made files: "BDA1", then little-endian 32-bit words and bytes.
    auto file = [](const std::vector<uint32_t> &words, size_t extraBytes = 0) {
        std::string bytes = "BDA1";
        // Shifting fixes the byte order whatever the machine: 65536 becomes the bytes 0, 0, 1, 0.
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) bytes += static_cast<char>((w >> (8 * k)) & 0xFF);
        bytes.append(extraBytes, '\0');
        return bytes;
    };
    const uint32_t big = 2147483647u;
    struct Case {
        const char *what;
        std::string bytes;
        const char *message; // part of the error
    } cases[] = {
        {"class byte 255", file({255, 2, 1, 1}, 8), "unknown class 255"},
        {"class byte 17", file({17, 2, 1, 1}, 8), "unknown class 17"},
        {"no class at all", file({0, 2, 1, 1}, 8), "not a numeric class"},
        {"(2^31-1)^2 doubles", file({mxDOUBLE_CLASS, 2, big, big}), "dimensions too large"},
        {"65536 x 65536 doubles", file({mxDOUBLE_CLASS, 2, 65536, 65536}),
         "truncated: data of 34359738368 bytes, the file holds 0 more"},
        {"(2^31-1)^3 doubles", file({mxDOUBLE_CLASS, 3, big, big, big}), "dimensions too large"},
        {"one double short", file({mxDOUBLE_CLASS, 2, 2, 1}, 15), "truncated: data of 16 bytes, the file holds 15"},
        {"a cell of 2^31-1 elements", file({mxCELL_CLASS, 2, big, 1}), "truncated: a cell's elements"},
        {"2^32-1 sparse non-zeros", file({mxDOUBLE_CLASS | 0x200, 2, 65536, 65536, 4294967295u}),
         "truncated: non-zeros"},
        {"more non-zeros than elements", file({mxDOUBLE_CLASS | 0x200, 2, 1, 1, 2}, 16), "more non-zeros than"},
    };
    const std::string path = ::testing::TempDir() + "bad.bda";
    for (const Case &c : cases) {
        {
            // Opening with "wb" discards the previous case's bytes, and the file is closed before
            // the read so that everything written is on disk.
            std::FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            std::fclose(f);
        }
        try {
            host::readArrayFile(path);
            // Records the failure without leaving the test, so one accepted header does not hide
            // the cases after it.
            ADD_FAILURE() << c.what << ": read";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            // rfind with position 0 can match at the start alone, so this checks that the message
            // begins with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << "names the file: " << e.what();
        }
    }
    std::remove(path.c_str());
}
