/*
 * Gateways call these checks one after another, and a check either returns normally or ends the
 * call. Each refusal about a particular argument goes through RefuseArgument, which builds the
 * message and identifier on the stack and raises the host error. Checks that take an array first
 * compare its element count with the 32-bit limit, then its class and storage, then its shape,
 * because the later queries rely on the earlier answers. Sizes and products are compared as
 * doubles, so an oversized one is seen before it is narrowed to int. The code here keeps no state
 * between calls.
 */
#include "ArgumentCheck.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const double kIndexLimit = 2147483647.0; // largest signed 32-bit size

// Classes without a case of their own, mxVOID_CLASS among them, come out as "unknown".
static const char *ClassName(mxClassID id) {
    switch (id) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function_handle";
    default: return "unknown";
    }
}

// "complex double 6 x 5 x 3", "sparse logical 3 x 3", "function_handle 1 x 1".
static void Describe(char *text, size_t size, const mxArray *array) {
    // snprintf returns the length the full text needs, so n can pass size when the text is cut
    // off.
    int n = snprintf(text, size, "%s%s%s", mxIsComplex(array) ? "complex " : "", mxIsSparse(array) ? "sparse " : "",
                     ClassName(mxGetClassID(array)));
    const mxSize32 ndims = mxGetNumberOfDimensions_700(array);
    const mxSize32 *dims = mxGetDimensions_700(array);
    // The test of n against size ends the loop once the text has been truncated. Without it, size
    // - n would wrap to a huge unsigned value and the next write would land beyond the buffer.
    for (mxSize32 d = 0; d < ndims && n > 0 && (size_t)n < size; ++d)
        n += snprintf(text + n, size - (size_t)n, d == 0 ? " %d" : " x %d", (int)dims[d]);
}

// Text too long for the fixed buffers is cut short and still terminated, so a long field name
// shortens the message and nothing more.
void RefuseArgument(const struct Argument *argument, const char *reason, const mxArray *got, const char *format,
                    ...) {
    char what[256], description[160] = "", message[512], identifier[96];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    if (got != NULL) Describe(description, sizeof description, got);
    snprintf(message, sizeof message, "%s: input %d (%s) %s%s%s\n", argument->plugin, argument->position,
             argument->name, what, got != NULL ? ", got " : "", description);
    snprintf(identifier, sizeof identifier, "%s:%s", argument->plugin, reason);
    // The finished text is passed as an argument to "%s", so a percent sign in it is not taken for
    // a conversion.
    mexErrMsgIdAndTxt(identifier, "%s", message);
    // Not reached: the host's error call ends the call. A host header that
    // does not say so (MATLAB's) must not let this function return.
    abort();
}

// The shortest of %.15g, %.16g and %.17g that reads back as `value`: 1e-160
// rather than 9.9999999999999999e-161.
const char *ShortestDouble(char *text, size_t size, double value) {
    // For 0.1 + 0.2, 15 and 16 digits both print 0.3, which reads back as another double, so the
    // loop goes on to 0.30000000000000004. Seventeen digits identify every finite double, so the
    // last pass needs no fallback.
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(text, size, "%.*g", digits, value);
        // A NaN never equals itself, so non-finite values leave on the first pass by their own
        // test.
        if (!isfinite(value) || strtod(text, NULL) == value) break;
    }
    return text;
}

// An array (or field `name` of the argument) whose element count passes
// 32-bit sizes is refused before its dimensions are asked for: the 32-bit
// dimension query of the host could not give them.
static void RequireCountable(const struct Argument *argument, const char *name, const mxArray *array) {
    // The count arrives as size_t. 2147483647 elements pass and 2147483648 are refused.
    const double count = (double)mxGetNumberOfElements(array);
    if (count <= kIndexLimit) return;
    char field[80] = "";
    if (name != NULL) snprintf(field, sizeof field, "field %s ", name);
    // The trailing space joins the name to the "is too large" that follows. With no name the
    // prefix stays empty.
    RefuseArgument(argument, "tooLarge", NULL,
                   "%sis too large: %s%s%s with %.0f elements, which 32-bit sizes do not reach", field,
                   mxIsComplex(array) ? "complex " : "", mxIsSparse(array) ? "sparse " : "",
                   ClassName(mxGetClassID(array)), count);
}

// Callers ask this again when they refuse: if it fails the reason is wrongClass, otherwise the
// size or shape was at fault.
static bool IsRealDouble(const mxArray *array) {
    return mxGetClassID(array) == mxDOUBLE_CLASS && !mxIsComplex(array) && !mxIsSparse(array);
}

// Surplus inputs are accepted; only too few are an error. These messages concern no single
// argument, so they are raised here and not through RefuseArgument.
void RequireArgumentCounts(const char *plugin, int nrhs, int inputs, const char *usage, int nlhs, int outputs) {
    char message[300], identifier[96];
    if (nrhs < inputs) {
        snprintf(message, sizeof message, "%s: %d inputs expected (%s), got %d\n", plugin, inputs, usage, nrhs);
        snprintf(identifier, sizeof identifier, "%s:tooFewInputs", plugin);
        mexErrMsgIdAndTxt(identifier, "%s", message);
    }
    if (nlhs > outputs) {
        snprintf(message, sizeof message, "%s: at most %d output%s, %d requested\n", plugin, outputs,
                 outputs == 1 ? "" : "s", nlhs);
        snprintf(identifier, sizeof identifier, "%s:tooManyOutputs", plugin);
        mexErrMsgIdAndTxt(identifier, "%s", message);
    }
}

void RequireRecord(const struct Argument *record, const mxArray *array) {
    RequireCountable(record, NULL, array);
    // The class decides the reason: a 0 x 0 struct is refused as wrongSize, a double of any size
    // as wrongClass.
    if (mxGetClassID(array) != mxSTRUCT_CLASS || mxGetNumberOfElements(array) < 1)
        RefuseArgument(record, mxGetClassID(array) != mxSTRUCT_CLASS ? "wrongClass" : "wrongSize", array,
                       "must be a struct with at least one element");
}

static const mxArray *FieldOf(const struct Argument *record, const mxArray *array, const char *name) {
    const mxArray *field = mxGetField_700(array, 0, name);
    if (field == NULL) RefuseArgument(record, "missingField", NULL, "has no field %s", name);
    return field;
}

double *RequireField(const struct Argument *record, const mxArray *array, const char *name, double minElements) {
    const mxArray *field = FieldOf(record, array, name);
    RequireCountable(record, name, field);
    if (!IsRealDouble(field) || (double)mxGetNumberOfElements(field) < minElements)
        RefuseArgument(record, IsRealDouble(field) ? "wrongSize" : "wrongClass", field,
                       "field %s must be a real double array of at least %.0f element%s", name, minElements,
                       minElements == 1 ? "" : "s");
    // With minElements 0 an empty field passes and yields null, so such a caller must look at the
    // size before reading.
    return mxGetNumberOfElements(field) > 0 ? mxGetPr(field) : NULL;
}

void RequirePresent(const struct Argument *record, const mxArray *array, const char *name) {
    FieldOf(record, array, name);
}

int RequireCount(const struct Argument *record, const char *name, double value, double lo, const char *lowest) {
    // Truncation comes before the range test, so -0.5 passes a lower bound of 0 and 2147483647.9
    // becomes 2147483647 and passes too.
    const double count = trunc(value);
    char text[32];
    // Written as a negated conjunction so that NaN, which fails both comparisons, is refused.
    // Converting it to int would be undefined.
    if (!(count >= lo && count <= kIndexLimit))
        RefuseArgument(record, "badValue", NULL,
                       "field %s must be at least %s after truncation toward zero, and below 2^31, got %s", name, lowest,
                       ShortestDouble(text, sizeof text, value));
    return (int)count;
}

// Stops at the first bad value and reports its position counted from 1. The caller must make sure
// that values holds count elements; a count of 0 reads nothing.
void RequireFinite(const struct Argument *record, const char *name, const double *values, int count) {
    char text[32];
    for (int i = 0; i < count; ++i)
        if (!isfinite(values[i]))
            RefuseArgument(record, "badValue", NULL, "field %s must hold finite values, got %s at element %d", name,
                           ShortestDouble(text, sizeof text, values[i]), i + 1);
}

// The caller must form the product in double: 9 x 20000 x 20000 is 3600000000, which is refused
// here but would overflow an int.
void RequireIndexable(const struct Argument *argument, const char *what, double product) {
    if (product > kIndexLimit)
        RefuseArgument(argument, "tooLarge", NULL, "is too large: %s is %.0f, which 32-bit indices do not reach", what,
                       product);
}

// For 8-byte values the limit falls between 268435455 elements (2147483640 bytes, accepted) and
// 268435456 (2147483648 bytes, refused).
void RequireOutputBytes(const struct Argument *argument, const char *name, const char *what, double bytes) {
    if (bytes > BACKDROP_MOST_OUTPUT_BYTES)
        RefuseArgument(argument, "tooLarge", NULL,
                       "field %s is too large: an output of %s values would take %.0f bytes, more than the %.0f "
                       "a plug-in output may take",
                       name, what, bytes, BACKDROP_MOST_OUTPUT_BYTES);
}

struct ImageSize RequireColourImage(const struct Argument *argument, const mxArray *array, bool clip) {
    const char *shape =
        clip ? "must be a uint8 array rows x cols x 3 x frames" : "must be a uint8 array rows x cols x 3";
    RequireCountable(argument, NULL, array);
    if (mxGetClassID(array) != mxUINT8_CLASS || mxIsComplex(array) || mxIsSparse(array))
        RefuseArgument(argument, "wrongClass", array, "%s", shape);
    const mxSize32 ndims = mxGetNumberOfDimensions_700(array);
    const mxSize32 *dims = mxGetDimensions_700(array);
    // Channels start at 3 and frames at 0 for arrays that lack those dimensions. The preset 3
    // would let a plain rows x cols array through, which is why the shape test below also checks
    // ndims.
    struct ImageSize s = {dims[0], dims[1], 3, 0};
    if (ndims >= 3) s.channels = dims[2];
    if (ndims >= 4) s.frames = dims[3];
    else if (clip && ndims == 3) s.frames = 1;
    // Nothing is read of an image without pixels.
    if (s.rows == 0 || s.cols == 0) return s;
    if (s.channels != 3 || ndims < 3 || ndims > (clip ? 4 : 3))
        RefuseArgument(argument, "wrongSize", array, "%s", shape);
    // Reached only by a four-dimensional clip whose last size is 0, since a three-dimensional one
    // has been given one frame above.
    if (clip && s.frames == 0) RefuseArgument(argument, "tooFewFrames", array, "must hold at least one frame");
    RequireIndexable(argument, clip ? "rows x cols x 3 x frames" : "rows x cols x 3",
                     (double)s.rows * (double)s.cols * 3.0 * (clip ? (double)s.frames : 1.0));
    return s;
}

const double *RequireDoubles(const struct Argument *argument, const mxArray *array, double minElements) {
    RequireCountable(argument, NULL, array);
    if (!IsRealDouble(array) || (double)mxGetNumberOfElements(array) < minElements)
        RefuseArgument(argument, IsRealDouble(array) ? "wrongSize" : "wrongClass", array,
                       "must be a real double array of at least %.0f element%s", minElements,
                       minElements == 1 ? "" : "s");
    return mxGetNumberOfElements(array) > 0 ? mxGetPr(array) : NULL;
}

// Both sizes are written only after the checks pass, and either may be 0.
void RequireDoubleMatrix(const struct Argument *argument, const mxArray *array, mxSize32 *rows, mxSize32 *cols) {
    RequireCountable(argument, NULL, array);
    if (!IsRealDouble(array) || mxGetNumberOfDimensions_700(array) != 2)
        RefuseArgument(argument, IsRealDouble(array) ? "wrongSize" : "wrongClass", array,
                       "must be a real double matrix");
    const mxSize32 *dims = mxGetDimensions_700(array);
    *rows = dims[0];
    *cols = dims[1];
}
