// Array library, allocator and console of the embedded host, and the C entry
// points of host/HostInterface.h that plug-ins bind to at load time.
#include "EmbeddedHost.h"
#include "FormatText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace backdrop::host {
// Array element blocks come from a pool (BlockPool.cpp).
void *takeBlock(std::size_t bytes, bool zeroed);
void giveBlock(void *block, std::size_t bytes);
} // namespace backdrop::host

struct BackdropArray {
    mxClassID classid = mxDOUBLE_CLASS;
    std::vector<int32_t> dims;
    // Numeric elements, column-major (a complex array: the real parts, then
    // the imaginary ones; a sparse one: its non-zeros only); a cell's slots.
    unsigned char *data = nullptr;
    std::size_t dataBytes = 0; // size of the block `data` points to
    bool complex = false;
    bool sparse = false;
    std::size_t nonzeros = 0; // elements held by a sparse array
    std::vector<std::pair<std::string, mxArray *>> fields; // struct: element 0 only
    bool donated = false; // the host-side owner will never read it again

    ~BackdropArray();
};

namespace backdrop::host {
namespace {

// Thrown by mexErrMsgTxt; caught by hostCall, never seen by host-side code.
struct CallAborted {
    std::string message;
    std::string identifier; // empty for mexErrMsgTxt
};

struct CallState {
    std::unordered_set<void *> buffers;  // taken during the call and not yet freed
    std::unordered_set<mxArray *> arrays; // created during the call (roots)
    std::size_t buffersTaken = 0;
};

// mxMalloc buffers that are live, from any thread. Calls run on several
// threads at once and a factorisation takes scratch for every pixel, so
// each thread keeps the buffers it hands out in a table of its own, whose
// lock no other thread takes unless it frees a buffer from this one.
class BufferTable {
  public:
    void insert(void *p, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        sizes_[p] = bytes;
    }
    bool erase(void *p) {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_.erase(p) != 0;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_.size();
    }
    void moveInto(BufferTable &other) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::lock_guard<std::mutex> otherLock(other.mutex_);
        other.sizes_.insert(sizes_.begin(), sizes_.end());
        sizes_.clear();
    }

  private:
    std::mutex mutex_;
    std::unordered_map<void *, std::size_t> sizes_;
};

// Every thread's table, and the buffers of threads that have ended. Lock
// order: the registry first, then a table.
struct BufferRegistry {
    std::mutex mutex;
    std::vector<BufferTable *> tables;
    BufferTable orphans;
};

BufferRegistry &bufferRegistry() {
    static BufferRegistry *registry = new BufferRegistry; // outlives every thread
    return *registry;
}

struct ThreadBuffers {
    BufferTable table;
    ThreadBuffers() {
        BufferRegistry &r = bufferRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.tables.push_back(&table);
    }
    ~ThreadBuffers() {
        BufferRegistry &r = bufferRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        table.moveInto(r.orphans);
        r.tables.erase(std::find(r.tables.begin(), r.tables.end(), &table));
    }
};

BufferTable &ownBuffers() {
    thread_local ThreadBuffers buffers;
    return buffers.table;
}

void insertBuffer(void *p, std::size_t bytes) { ownBuffers().insert(p, bytes); }

// Usually the freeing thread took the buffer; otherwise look everywhere.
bool eraseBuffer(void *p) {
    if (ownBuffers().erase(p)) return true;
    BufferRegistry &r = bufferRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (BufferTable *t : r.tables)
        if (t->erase(p)) return true;
    return r.orphans.erase(p);
}

std::size_t countBuffers() {
    BufferRegistry &r = bufferRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::size_t n = r.orphans.size();
    for (BufferTable *t : r.tables) n += t->size();
    return n;
}

// Each thread runs its own calls: the call in progress and the report of the
// last one are the calling thread's.
thread_local CallState *currentCall = nullptr;
thread_local CallReport lastReport;

// Plug-ins on several threads print through one sink, one text at a time.
std::mutex &consoleMutex() {
    static std::mutex m;
    return m;
}

ConsoleSink &consoleSink() {
    static ConsoleSink sink = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    return sink;
}

std::size_t elementBytes(mxClassID classid) {
    switch (classid) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: return 1;
    default: return 0;
    }
}

std::size_t countOf(const std::vector<int32_t> &dims) {
    std::size_t n = 1;
    for (int32_t d : dims) n *= static_cast<std::size_t>(d > 0 ? d : 0);
    return n;
}

// Bytes of an array's data block.
std::size_t storedBytes(const mxArray *a) {
    if (a->classid == mxCELL_CLASS) return countOf(a->dims) * sizeof(mxArray *);
    const std::size_t elements = a->sparse ? a->nonzeros : countOf(a->dims);
    return elements * elementBytes(a->classid) * (a->complex ? 2 : 1);
}

mxArray **cellSlots(const mxArray *a) { return reinterpret_cast<mxArray **>(a->data); }

// Gives `a` a new data block of `bytes` (at least one byte), in place of
// any it had; false when memory ran out.
bool replaceData(mxArray *a, std::size_t bytes, bool zeroed) {
    if (a->data) giveBlock(a->data, a->dataBytes);
    a->dataBytes = bytes > 0 ? bytes : 1;
    a->data = static_cast<unsigned char *>(takeBlock(a->dataBytes, zeroed));
    return a->data != nullptr;
}

[[noreturn]] void abortCall(const std::string &message, const std::string &identifier = std::string()) {
    if (currentCall) throw CallAborted{message, identifier};
    throw PluginError(message, identifier);
}

mxArray *newNumeric(const std::vector<int32_t> &dims, mxClassID classid) {
    auto *a = new BackdropArray;
    a->classid = classid;
    a->dims = dims;
    while (a->dims.size() < 2) a->dims.push_back(a->dims.empty() ? 0 : 1);
    // Trailing singleton dimensions beyond the second are dropped, as hosts do.
    while (a->dims.size() > 2 && a->dims.back() == 1) a->dims.pop_back();
    const std::size_t bytes = countOf(a->dims) * elementBytes(classid);
    a->dataBytes = bytes > 0 ? bytes : 1;
    a->data = static_cast<unsigned char *>(takeBlock(a->dataBytes, true));
    if (!a->data) {
        delete a;
        abortCall("Out of memory: cannot create an array", "BackdropHost:outOfMemory");
    }
    return a;
}

// The contents of a donated array move into a new one, leaving it an empty
// array of its class: nothing is copied, and a later read of the donated
// array finds no fields (or no elements) rather than stale or shared data.
mxArray *takeOver(mxArray *src) {
    auto *a = new BackdropArray;
    a->classid = src->classid;
    a->dims = src->dims;
    std::swap(a->fields, src->fields);
    std::swap(a->data, src->data);
    std::swap(a->dataBytes, src->dataBytes);
    a->complex = src->complex;
    a->sparse = src->sparse;
    a->nonzeros = src->nonzeros;
    src->dims.assign({0, 0});
    src->donated = false;
    return a;
}

mxArray *copyOf(const mxArray *src) {
    auto *a = new BackdropArray;
    a->classid = src->classid;
    a->dims = src->dims;
    a->complex = src->complex;
    a->sparse = src->sparse;
    a->nonzeros = src->nonzeros;
    if (src->classid == mxSTRUCT_CLASS) {
        for (const auto &f : src->fields) a->fields.emplace_back(f.first, f.second ? copyOf(f.second) : nullptr);
        return a;
    }
    if (src->classid == mxFUNCTION_CLASS) return a;
    const std::size_t bytes = storedBytes(src);
    if (!replaceData(a, bytes, src->classid == mxCELL_CLASS)) {
        delete a;
        abortCall("Out of memory: cannot duplicate an array", "BackdropHost:outOfMemory");
    }
    if (src->classid == mxCELL_CLASS) {
        const std::size_t count = countOf(src->dims);
        for (std::size_t i = 0; i < count; ++i)
            if (cellSlots(src)[i]) cellSlots(a)[i] = copyOf(cellSlots(src)[i]);
        return a;
    }
    if (bytes) std::memcpy(a->data, src->data, bytes);
    return a;
}

// Arrays made inside a call belong to the call until they are returned.
mxArray *adopt(mxArray *a) {
    if (currentCall) currentCall->arrays.insert(a);
    return a;
}

} // namespace
} // namespace backdrop::host

BackdropArray::~BackdropArray() {
    if (classid == mxCELL_CLASS && data)
        for (std::size_t i = 0; i < backdrop::host::countOf(dims); ++i) delete backdrop::host::cellSlots(this)[i];
    if (data) backdrop::host::giveBlock(data, dataBytes);
    for (auto &f : fields) delete f.second;
}

namespace backdrop::host {

// Every call copies the whole model record and the caller soon frees the
// previous one: tens of megabytes a frame. Programs that run many calls keep
// such blocks in the heap instead of fresh zeroed pages from the kernel
// (glibc's allocator only).
void tuneHeapForLargeArrays() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

void ArrayDeleter::operator()(mxArray *array) const { delete array; }

Array createNumeric(const std::vector<int32_t> &dims, mxClassID classid) {
    if (elementBytes(classid) == 0 || classid == mxSTRUCT_CLASS)
        throw std::invalid_argument("createNumeric: not a numeric class");
    return Array(newNumeric(dims, classid));
}

Array createDouble(const std::vector<int32_t> &dims, const std::vector<double> &values) {
    Array a = createNumeric(dims, mxDOUBLE_CLASS);
    if (values.size() != elementCount(a.get()))
        throw std::invalid_argument("createDouble: value count does not match the shape");
    if (!values.empty()) std::memcpy(a->data, values.data(), values.size() * sizeof(double));
    return a;
}

Array createStruct(const std::vector<int32_t> &dims) {
    auto *a = new BackdropArray;
    a->classid = mxSTRUCT_CLASS;
    a->dims = dims;
    while (a->dims.size() < 2) a->dims.push_back(1);
    return Array(a);
}

Array createComplex(const std::vector<int32_t> &dims, mxClassID classid) {
    Array real = createNumeric(dims, classid);
    Array a = createNumeric(dims, classid);
    if (!replaceData(a.get(), 2 * elementCount(real.get()) * elementBytes(classid), true)) throw std::bad_alloc();
    a->complex = true;
    return a;
}

Array createSparse(int32_t rows, int32_t cols, const std::vector<double> &nonzeros) {
    Array a = createNumeric({0, 0}, mxDOUBLE_CLASS);
    a->dims = {rows, cols};
    a->sparse = true;
    a->nonzeros = nonzeros.size();
    if (!replaceData(a.get(), nonzeros.size() * sizeof(double), false)) throw std::bad_alloc();
    if (!nonzeros.empty()) std::memcpy(a->data, nonzeros.data(), nonzeros.size() * sizeof(double));
    return a;
}

Array createCell(const std::vector<int32_t> &dims) {
    auto *a = new BackdropArray;
    a->classid = mxCELL_CLASS;
    a->dims = dims;
    while (a->dims.size() < 2) a->dims.push_back(1);
    const std::size_t count = countOf(a->dims);
    if (!replaceData(a, count * sizeof(mxArray *), true)) {
        delete a;
        throw std::bad_alloc();
    }
    return Array(a);
}

void setCell(mxArray *cell, std::size_t index, Array value) {
    if (!cell || cell->classid != mxCELL_CLASS || index >= countOf(cell->dims))
        throw std::invalid_argument("setCell: not a cell or index out of range");
    delete cellSlots(cell)[index];
    cellSlots(cell)[index] = value.release();
}

Array createFunctionHandle() {
    auto *a = new BackdropArray;
    a->classid = mxFUNCTION_CLASS;
    a->dims = {1, 1};
    return Array(a);
}

void setField(mxArray *structure, const std::string &name, Array value) {
    if (!structure || structure->classid != mxSTRUCT_CLASS) throw std::invalid_argument("setField: not a struct");
    for (auto &f : structure->fields) {
        if (f.first == name) {
            delete f.second;
            f.second = value.release();
            return;
        }
    }
    structure->fields.emplace_back(name, value.release());
}

Array duplicate(const mxArray *array) { return Array(copyOf(array)); }

mxClassID classOf(const mxArray *array) { return array->classid; }
std::vector<int32_t> dimensionsOf(const mxArray *array) { return array->dims; }
std::size_t elementCount(const mxArray *array) { return countOf(array->dims); }
std::size_t elementSize(const mxArray *array) { return elementBytes(array->classid); }

std::size_t dataBytes(const mxArray *array) {
    return array->classid == mxSTRUCT_CLASS || array->classid == mxFUNCTION_CLASS ? 0 : storedBytes(array);
}

const mxArray *cellElement(const mxArray *cell, std::size_t index) {
    if (!cell || cell->classid != mxCELL_CLASS || index >= countOf(cell->dims)) return nullptr;
    return cellSlots(cell)[index];
}

std::vector<std::string> fieldNames(const mxArray *array) {
    std::vector<std::string> names;
    for (const auto &f : array->fields) names.push_back(f.first);
    return names;
}

mxArray *field(const mxArray *structure, const std::string &name) {
    if (!structure || structure->classid != mxSTRUCT_CLASS) return nullptr;
    for (const auto &f : structure->fields)
        if (f.first == name) return f.second;
    return nullptr;
}

bool identical(const mxArray *a, const mxArray *b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->classid != b->classid || a->dims != b->dims || a->complex != b->complex || a->sparse != b->sparse ||
        a->nonzeros != b->nonzeros)
        return false;
    if (a->classid == mxCELL_CLASS) {
        for (std::size_t i = 0; i < countOf(a->dims); ++i)
            if (!identical(cellSlots(a)[i], cellSlots(b)[i])) return false;
        return true;
    }
    if (a->classid == mxSTRUCT_CLASS) {
        if (a->fields.size() != b->fields.size()) return false;
        for (std::size_t i = 0; i < a->fields.size(); ++i)
            if (a->fields[i].first != b->fields[i].first || !identical(a->fields[i].second, b->fields[i].second))
                return false;
        return true;
    }
    const std::size_t bytes = a->classid == mxFUNCTION_CLASS ? 0 : storedBytes(a);
    return bytes == 0 || std::memcmp(a->data, b->data, bytes) == 0;
}

void donate(mxArray *array) {
    if (array) array->donated = true;
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    ConsoleSink previous = std::move(consoleSink());
    consoleSink() = std::move(sink);
    return previous;
}

ConsoleCapture::ConsoleCapture() {
    previous_ = setConsoleSink([this](const std::string &t) { text_ += t; });
}

ConsoleCapture::~ConsoleCapture() { setConsoleSink(std::move(previous_)); }

std::size_t liveBuffers() { return countBuffers(); }

CallReport hostCall(const std::function<void()> &body) {
    if (currentCall) throw std::logic_error("hostCall: calls into the host must not nest");
    CallState state;
    currentCall = &state;
    CallReport report;
    try {
        body();
    } catch (const CallAborted &aborted) {
        report.failed = true;
        report.message = aborted.message;
        report.identifier = aborted.identifier;
    } catch (const std::exception &e) {
        report.failed = true;
        report.message = std::string("unexpected C++ exception in the call: ") + e.what();
    }
    currentCall = nullptr;
    report.buffersTaken = state.buffersTaken;
    report.buffersLeft = state.buffers.size();
    for (void *p : state.buffers) {
        eraseBuffer(p);
        std::free(p);
    }
    report.arraysReclaimed = state.arrays.size();
    for (mxArray *a : state.arrays) delete a;
    lastReport = report;
    return report;
}

const CallReport &lastCall() { return lastReport; }

// Marks an array made during the current call as handed to the caller.
void releaseFromCall(mxArray *array) {
    if (currentCall) currentCall->arrays.erase(array);
}

} // namespace backdrop::host

using namespace backdrop::host;

extern "C" {

mxClassID mxGetClassID(const mxArray *array) { return array ? array->classid : mxUNKNOWN_CLASS; }

bool mxIsComplex(const mxArray *array) { return array && array->complex; }

bool mxIsSparse(const mxArray *array) { return array && array->sparse; }

mxSize32 mxGetNumberOfDimensions_700(const mxArray *array) { return static_cast<mxSize32>(array->dims.size()); }

size_t mxGetNumberOfElements(const mxArray *array) { return countOf(array->dims); }

mxArray *mxGetField_700(const mxArray *array, int index, const char *name) {
    // The fields held stand for element 0; an empty struct array has none.
    if (!array || array->classid != mxSTRUCT_CLASS || index != 0 || !name || countOf(array->dims) == 0) return nullptr;
    return field(array, name);
}

double *mxGetPr(const mxArray *array) {
    return array && array->classid != mxSTRUCT_CLASS ? reinterpret_cast<double *>(array->data) : nullptr;
}

void *mxGetData(const mxArray *array) { return array ? array->data : nullptr; }

const mxSize32 *mxGetDimensions_700(const mxArray *array) { return array->dims.data(); }

mxSize32 mxGetM(const mxArray *array) { return array->dims[0]; }

mxSize32 mxGetN(const mxArray *array) {
    std::size_t n = 1;
    for (std::size_t d = 1; d < array->dims.size(); ++d) n *= static_cast<std::size_t>(array->dims[d]);
    return static_cast<mxSize32>(n);
}

mxArray *mxDuplicateArray(const mxArray *array) {
    if (!array) return nullptr;
    // A donated input is never read again by its owner: hand its buffers over.
    if (array->donated) return adopt(takeOver(const_cast<mxArray *>(array)));
    return adopt(copyOf(array));
}

mxArray *mxCreateNumericArray_700(int ndims, const mxSize32 *dims, mxClassID classid, mxComplexity complexity) {
    if (complexity != mxREAL) abortCall("mxCreateNumericArray: complex arrays are not supported by this host");
    if (elementBytes(classid) == 0 || classid == mxCHAR_CLASS || classid == mxLOGICAL_CLASS)
        abortCall("mxCreateNumericArray: not a numeric class");
    std::vector<int32_t> shape(dims, dims + (ndims > 0 ? ndims : 0));
    for (int32_t &d : shape)
        if (d < 0) d = 0;
    return adopt(newNumeric(shape, classid));
}

void *mxMalloc(size_t bytes) {
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p) abortCall("Out of memory: mxMalloc failed", "BackdropHost:outOfMemory");
    insertBuffer(p, bytes);
    if (currentCall) {
        currentCall->buffers.insert(p);
        ++currentCall->buffersTaken;
    }
    return p;
}

void mxFree(void *pointer) {
    if (!pointer) return;
    if (!eraseBuffer(pointer)) abortCall("mxFree: the pointer was not allocated by mxMalloc");
    if (currentCall) currentCall->buffers.erase(pointer);
    std::free(pointer);
}

void mexErrMsgTxt(const char *message) { abortCall(message ? message : ""); }

void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = format && FormatText(text, format, args);
    va_end(args);
    if (!ok) text = format ? format : "";
    abortCall(text, identifier ? identifier : "");
}

// LAPACK's handler of an illegal argument, bound in place of the library's
// own, which would end the process with exit status 0. It ends the host
// call instead. `position` is read as 32 bits, the low half of a 64-bit
// LAPACK integer on this little-endian host; `name` is blank-padded.
BACKDROP_EXPORT void xerbla_(const char *name, const int32_t *position, size_t nameLength) {
    std::size_t length = name ? nameLength : 0;
    while (length > 0 && name[length - 1] == ' ') --length;
    abortCall("LAPACK: illegal value of argument " + std::to_string(position ? *position : 0) + " in " +
                  std::string(name ? name : "", length),
              "LAPACK:illegalArgument");
}

int mexPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = FormatText(text, format, args);
    va_end(args);
    if (!ok) return -1;
    std::lock_guard<std::mutex> lock(consoleMutex());
    consoleSink()(text);
    return static_cast<int>(text.size());
}

} // extern "C"
