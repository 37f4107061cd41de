// Our host interface on top of Octave's MEX API. Compiled into every Octave
// build of a plug-in, with hidden visibility, so Octave only ever sees
// mexFunction. Octave sizes are 64-bit; ours are 32-bit signed.
#include "mex.h"

#include "../FormatText.h"
#include "../PixelThreads.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Our class numbering (host/HostInterface.h) is the MATLAB one; translate by
// name so a different numbering on Octave's side cannot slip through.
mxClassID toOctaveClass(int ours) {
    if (ours == 16) return mxFUNCTION_CLASS;
    switch (ours) {
    case 1: return mxCELL_CLASS;
    case 2: return mxSTRUCT_CLASS;
    case 3: return mxLOGICAL_CLASS;
    case 4: return mxCHAR_CLASS;
    case 6: return mxDOUBLE_CLASS;
    case 7: return mxSINGLE_CLASS;
    case 8: return mxINT8_CLASS;
    case 9: return mxUINT8_CLASS;
    case 10: return mxINT16_CLASS;
    case 11: return mxUINT16_CLASS;
    case 12: return mxINT32_CLASS;
    case 13: return mxUINT32_CLASS;
    case 14: return mxINT64_CLASS;
    case 15: return mxUINT64_CLASS;
    default: return mxUNKNOWN_CLASS;
    }
}

int fromOctaveClass(mxClassID octave) {
    for (int ours = 1; ours <= 16; ++ours)
        if (toOctaveClass(ours) == octave) return ours;
    return 0;
}

int32_t toSize32(size_t value) {
    if (value > static_cast<size_t>(INT32_MAX))
        mexErrMsgTxt("array size exceeds the 32-bit range of the plug-in interface");
    return static_cast<int32_t>(value);
}

// memcpy of `bytes` in pieces on the plug-in's threads: a record's fields
// are tens of megabytes, and one thread copies them at a fraction of the
// memory's speed.
struct CopyJob {
    char *to;
    const char *from;
    size_t bytes;
};
const size_t kCopyUnit = 16384;

void CopyPiece(void *context, int32_t first, int32_t end) {
    const CopyJob *job = static_cast<const CopyJob *>(context);
    const size_t from = static_cast<size_t>(first) * kCopyUnit;
    const size_t to = std::min(job->bytes, static_cast<size_t>(end) * kCopyUnit);
    std::memcpy(job->to + from, job->from + from, to - from);
}

void CopyBytes(void *to, const void *from, size_t bytes) {
    CopyJob job = {static_cast<char *>(to), static_cast<const char *>(from), bytes};
    const size_t units = (bytes + kCopyUnit - 1) / kCopyUnit;
    if (units > static_cast<size_t>(INT32_MAX)) {
        std::memcpy(to, from, bytes);
        return;
    }
    BackdropSplitPixels(static_cast<int32_t>(units), 16, CopyPiece, &job);
}

// A numeric, logical or char array with an element buffer of its own;
// anything else (complex, sparse, function handles, structs, cells) as
// Octave duplicates it.
mxArray *freshCopy(const mxArray *src) {
    if ((mxIsNumeric(src) || mxIsLogical(src) || mxIsChar(src)) && !mxIsComplex(src) && !mxIsSparse(src)) {
        const mwSize ndims = mxGetNumberOfDimensions(src);
        const mwSize *dims = mxGetDimensions(src);
        const size_t count = mxGetNumberOfElements(src);
        mxArray *dst;
        if (mxIsLogical(src))
            dst = mxCreateLogicalArray(ndims, dims);
        else if (mxIsChar(src))
            dst = mxCreateCharArray(ndims, dims);
        else
            dst = mxCreateUninitNumericArray(ndims, const_cast<mwSize *>(dims), mxGetClassID(src), mxREAL);
        if (count > 0) CopyBytes(mxGetData(dst), mxGetData(src), count * mxGetElementSize(src));
        return dst;
    }
    return mxDuplicateArray(src);
}

// The copy of a record that a plug-in writes. Octave 7's mxDuplicateArray
// shares the field data of a struct with the original, so writing a
// duplicate's field would change the caller's value: the fields of element
// 1, the only ones a plug-in reads or writes, get buffers of their own.
// Everything else (the other elements of a struct array, and structs or
// cells held in a field, which no plug-in reads) is Octave's own duplicate:
// it shares the caller's data, costs nothing however large or deeply nested
// it is, and goes back to Octave as it came.
mxArray *recordCopy(const mxArray *src) {
    if (src == nullptr) return nullptr;
    if (!mxIsStruct(src)) return freshCopy(src);
    const mwSize ndims = mxGetNumberOfDimensions(src);
    const mwSize *dims = mxGetDimensions(src);
    const size_t count = mxGetNumberOfElements(src);
    const int nfields = mxGetNumberOfFields(src);
    std::vector<const char *> names(nfields);
    for (int f = 0; f < nfields; ++f) names[f] = mxGetFieldNameByNumber(src, f);
    mxArray *dst = mxCreateStructArray(ndims, dims, nfields, names.data());
    for (size_t i = 0; i < count; ++i) {
        for (int f = 0; f < nfields; ++f) {
            const mxArray *field = mxGetFieldByNumber(src, i, f);
            if (field == nullptr) continue;
            const bool written = i == 0 && !mxIsStruct(field) && !mxIsCell(field);
            mxSetFieldByNumber(dst, i, f, written ? freshCopy(field) : mxDuplicateArray(field));
        }
    }
    return dst;
}

} // namespace

extern "C" {

int backdropOctave_mxGetClassID(const mxArray *array) { return fromOctaveClass(mxGetClassID(array)); }

bool backdropOctave_mxIsComplex(const mxArray *array) { return mxIsComplex(array); }

bool backdropOctave_mxIsSparse(const mxArray *array) { return mxIsSparse(array); }

int32_t backdropOctave_mxGetNumberOfDimensions_700(const mxArray *array) {
    return toSize32(mxGetNumberOfDimensions(array));
}

size_t backdropOctave_mxGetNumberOfElements(const mxArray *array) { return mxGetNumberOfElements(array); }

mxArray *backdropOctave_mxGetField_700(const mxArray *array, int index, const char *name) {
    return mxGetField(array, index, name);
}

double *backdropOctave_mxGetPr(const mxArray *array) { return mxGetPr(array); }

void *backdropOctave_mxGetData(const mxArray *array) { return mxGetData(array); }

const int32_t *backdropOctave_mxGetDimensions_700(const mxArray *array) {
    const mwSize ndims = mxGetNumberOfDimensions(array);
    const mwSize *dims = mxGetDimensions(array);
    // Octave frees mxMalloc memory when the call returns.
    int32_t *out = static_cast<int32_t *>(mxMalloc(sizeof(int32_t) * (ndims > 0 ? ndims : 1)));
    for (mwSize d = 0; d < ndims; ++d) out[d] = toSize32(static_cast<size_t>(dims[d]));
    return out;
}

int32_t backdropOctave_mxGetM(const mxArray *array) { return toSize32(mxGetM(array)); }

int32_t backdropOctave_mxGetN(const mxArray *array) { return toSize32(mxGetN(array)); }

mxArray *backdropOctave_mxDuplicateArray(const mxArray *array) { return recordCopy(array); }

mxArray *backdropOctave_mxCreateNumericArray_700(int ndims, const int32_t *dims, int classid,
                                                 int complexity) {
    std::vector<mwSize> wide(ndims > 0 ? ndims : 0);
    for (int d = 0; d < ndims; ++d) wide[d] = dims[d] > 0 ? dims[d] : 0;
    // Octave zero-fills numeric arrays at creation.
    return mxCreateNumericArray(static_cast<mwSize>(wide.size()), wide.data(),
                                toOctaveClass(classid), complexity ? mxCOMPLEX : mxREAL);
}

void *backdropOctave_mxMalloc(size_t bytes) { return mxMalloc(bytes); }

void backdropOctave_mxFree(void *pointer) { mxFree(pointer); }

// Octave puts the plug-in's name before the message: leave out our own.
static const char *withoutOwnName(const char *message) {
    const char *name = mexFunctionName();
    const size_t length = name ? std::strlen(name) : 0;
    if (length > 0 && std::strncmp(message, name, length) == 0 && std::strncmp(message + length, ": ", 2) == 0)
        message += length + 2;
    return message;
}

void backdropOctave_mexErrMsgTxt(const char *message) { mexErrMsgTxt(withoutOwnName(message ? message : "")); }

void backdropOctave_mexErrMsgIdAndTxt(const char *identifier, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = backdrop::host::FormatText(text, format ? format : "", args);
    va_end(args);
    if (!ok) text = format ? format : "";
    mexErrMsgIdAndTxt(identifier ? identifier : "", "%s", withoutOwnName(text.c_str()));
}

int backdropOctave_mexPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = backdrop::host::FormatText(text, format, args);
    va_end(args);
    if (!ok) return -1;
    mexPrintf("%s", text.c_str());
    return static_cast<int>(text.size());
}

// Octave calls it when the plug-in is cleared, before unloading it.
int backdropOctave_mexAtExit(void (*atExit)(void)) { return mexAtExit(atExit); }

} // extern "C"
