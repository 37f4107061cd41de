// The embedded host: an array library and a plug-in loader, so plug-ins run
// with no numerical host at all. Host-side code (tests, the video runner,
// benchmarks) uses this C++ API; plug-ins only see host/HostInterface.h.
#ifndef BACKDROP_EMBEDDED_HOST_H
#define BACKDROP_EMBEDDED_HOST_H

#include "HostInterface.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace backdrop::host {

// Every call copies the whole model record and the caller soon frees the
// previous one: tens of megabytes a frame. A program that runs many calls
// calls this first to keep such blocks in the process heap instead of
// fresh zeroed pages from the kernel each time, which makes the copy
// several times faster. It changes the allocator of the whole process.
void tuneHeapForLargeArrays();

struct ArrayDeleter {
    void operator()(mxArray *array) const;
};
// Host-side ownership of an array.
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// Zero-filled real numeric array (double, uint8, ...) of any number of dimensions.
Array createNumeric(const std::vector<int32_t> &dims, mxClassID classid = mxDOUBLE_CLASS);
// Double array holding `values` in column-major order, of shape `dims`.
Array createDouble(const std::vector<int32_t> &dims, const std::vector<double> &values);
// Struct array without fields, 1 x 1 unless told otherwise; the fields set
// on it are those of element 0 (an empty struct array has no element).
Array createStruct(const std::vector<int32_t> &dims = {1, 1});
// The other kinds of array a caller can pass, for tests of what plug-ins
// refuse: a zero complex array (data: real parts, then imaginary parts); a
// sparse double array whose data hold only `nonzeros`; a cell of empty
// slots, filled by setCell; a function handle, which has no data.
Array createComplex(const std::vector<int32_t> &dims, mxClassID classid = mxDOUBLE_CLASS);
Array createSparse(int32_t rows, int32_t cols, const std::vector<double> &nonzeros);
Array createCell(const std::vector<int32_t> &dims);
void setCell(mxArray *cell, std::size_t index, Array value);
Array createFunctionHandle();
// Sets (or replaces) field `name` of a 1 x 1 struct; the struct takes the value.
void setField(mxArray *structure, const std::string &name, Array value);
Array duplicate(const mxArray *array);
// The caller will never read `array` again (it still owns and frees it): the
// next mxDuplicateArray of it hands its buffers over instead of copying and
// leaves it an empty array. Donate only an input the plug-in does not read
// after duplicating it (Veltrano's and Mirosk's record; not Quellant's).
// Safe for calls on several threads; other hosts never donate.
void donate(mxArray *array);

mxClassID classOf(const mxArray *array);
std::vector<int32_t> dimensionsOf(const mxArray *array);
std::size_t elementCount(const mxArray *array);
std::size_t elementSize(const mxArray *array);
// Bytes of the data block: elements x size, twice that when complex, the
// non-zeros only when sparse, one pointer per cell slot.
std::size_t dataBytes(const mxArray *array);
// Element `index` of a cell, or null for an empty slot.
const mxArray *cellElement(const mxArray *cell, std::size_t index);
std::vector<std::string> fieldNames(const mxArray *array);
// Field of element 0, or null.
mxArray *field(const mxArray *structure, const std::string &name);
// True when both arrays have the same class, shape, fields and element bits.
bool identical(const mxArray *a, const mxArray *b);

// Text printed by plug-ins through mexPrintf goes to the console sink; the
// default sink writes to stdout.
using ConsoleSink = std::function<void(const std::string &)>;
ConsoleSink setConsoleSink(ConsoleSink sink);

// Collects console text while it lives.
class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;
    const std::string &text() const { return text_; }

  private:
    std::string text_;
    ConsoleSink previous_;
};

// Accounting of host memory.
struct CallReport {
    std::size_t buffersTaken = 0;       // mxMalloc calls during the call
    std::size_t buffersLeft = 0;        // still allocated when the call ended (reclaimed by the host)
    std::size_t arraysReclaimed = 0;    // arrays made during the call and not returned
    bool failed = false;
    std::string message;                // mexErrMsgTxt text of a failed call
    std::string identifier;             // its mexErrMsgIdAndTxt identifier ("Veltrano:wrongClass"), or empty
};
// Buffers from mxMalloc that are live right now.
std::size_t liveBuffers();

// A failed call: the plug-in ended it through mexErrMsgTxt or
// mexErrMsgIdAndTxt.
class PluginError : public std::runtime_error {
  public:
    explicit PluginError(const std::string &message, std::string identifier = std::string())
        : std::runtime_error(message), identifier_(std::move(identifier)) {}
    // "Plugin:reason", or empty when the plug-in gave none.
    const std::string &identifier() const { return identifier_; }

  private:
    std::string identifier_;
};

// Calls may run on several threads at once, into one loaded plug-in or
// several, each with its own call state and report; the buffer table and
// the console are shared and locked. A plug-in keeps no state between
// calls but per thread, so no thread needs a copy of its own.
// Runs `body` as one host call: buffers and arrays it leaves behind are
// reclaimed, and mexErrMsgTxt inside it becomes a PluginError. Plug-in
// calls go through here; tests use it to call kernels directly.
CallReport hostCall(const std::function<void()> &body);
const CallReport &lastCall();

// A plug-in file opened by its path, e.g. build/plugins/Veltrano.mexa64.
// The function the plug-in registers with mexAtExit during a call runs
// when this object is destroyed, before the file is closed. (Code that a
// program links in and calls through hostCall registers nothing: the
// program's own exit ends it.)
class Plugin {
  public:
    explicit Plugin(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Calls mexFunction with `inputs`; returns the `nlhs` output slots.
    // Throws PluginError with the plug-in's message when the call fails.
    std::vector<Array> call(int nlhs, const std::vector<const mxArray *> &inputs);
    // The text of mexVersion, or empty when the plug-in has none.
    std::string version() const;
    const std::string &path() const { return path_; }

  private:
    friend int ::mexAtExit(void (*atExit)(void));
    std::string path_;
    void *handle_ = nullptr;
    using Entry = void (*)(int, mxArray **, int, const mxArray **);
    Entry entry_ = nullptr;
    // What the plug-in registered with mexAtExit: called before unloading it.
    void (*atExit_)(void) = nullptr;
};

} // namespace backdrop::host

#endif
