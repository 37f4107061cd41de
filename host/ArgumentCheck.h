// The checks every gateway makes of its inputs before it touches their data
// or writes anything. Each check either hands back what the gateway needs or
// ends the call through mexErrMsgIdAndTxt with an identifier
// "<plugin>:<reason>" and a message that names the plug-in, the argument and
// what was expected, e.g.
//   "Veltrano: input 2 (frame) must be a uint8 array rows x cols x 3, got double 6 x 5 x 3"
// The checks ask the host only what an array is (class, complexity,
// sparsity, dimensions) until the array has passed, so no wrong argument
// reaches a data pointer. Messages depend on nothing but the arguments, so
// every host gives the same text.
#ifndef BACKDROP_ARGUMENT_CHECK_H
#define BACKDROP_ARGUMENT_CHECK_H

#include "HostInterface.h"

// An argument as messages name it: "<plugin>: input <position> (<name>)".
struct Argument {
    const char *plugin;
    int position; // counted from 1, as the caller counts
    const char *name;
};

// Formats `value` in the fewest digits (15 to 17) that read back as it.
const char *ShortestDouble(char *text, size_t size, double value);

// Ends the call with "<plugin>: input <k> (<name>) <what>" and, when `got`
// is given, ", got <its class and sizes>" ("got complex double 6 x 5"),
// under the identifier "<plugin>:<reason>". Reasons: wrongClass (class,
// complexity or storage), wrongSize (too few elements, another shape),
// tooLarge (beyond 32-bit sizes or the output bound), missingField,
// badValue (a count or setting out of range), unsupportedComponents (a
// mixture the plug-in does not model), tooFewFrames.
BACKDROP_NORETURN void RefuseArgument(const struct Argument *argument, const char *reason, const mxArray *got,
                                      const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// At least `inputs` inputs (their names listed in `usage`) and at most
// `outputs` outputs.
void RequireArgumentCounts(const char *plugin, int nrhs, int inputs, const char *usage, int nlhs, int outputs);

// A struct array with at least one element (element 0 is the one used).
void RequireRecord(const struct Argument *record, const mxArray *array);

// Field `name` of element 0 of `array` (the record or its copy): present,
// real, non-sparse double, with at least `minElements` elements. Returns its
// data, which may be null when it has no elements.
double *RequireField(const struct Argument *record, const mxArray *array, const char *name, double minElements);

// Field `name` present, of any class: looked up, never read.
void RequirePresent(const struct Argument *record, const mxArray *array, const char *name);

// `value` of field `name` truncated toward zero (-0.5 is 0), at least `lo`
// and within the signed 32-bit range. `lowest` says what the lower bound is
// in the message ("2", "NumCompGauss + NumCompUnif = 3").
int RequireCount(const struct Argument *record, const char *name, double value, double lo, const char *lowest);

// The first `count` values of field `name` all finite.
void RequireFinite(const struct Argument *record, const char *name, const double *values, int count);

// A (possibly empty) product of sizes that must stay within 32-bit signed
// indexing; `what` names the product in the message ("9 x rows x cols").
void RequireIndexable(const struct Argument *argument, const char *what, double product);

// The most bytes one output array of a plug-in may take: 2^31 - 1, so an
// output is refused before it is allocated when a count would ask for more.
#define BACKDROP_MOST_OUTPUT_BYTES 2147483647.0

// An output of `bytes` bytes, the product `what` names ("rows x cols x
// NumComp"), within BACKDROP_MOST_OUTPUT_BYTES; refused under field `name`
// of the argument otherwise.
void RequireOutputBytes(const struct Argument *argument, const char *name, const char *what, double bytes);

// Sizes of a uint8 colour image: a frame rows x cols x 3 (frames = 0 means
// one frame without a fourth dimension) or a clip rows x cols x 3 x frames.
struct ImageSize {
    mxSize32 rows, cols, channels, frames;
};
// A real, non-sparse uint8 array of three channel planes; with `clip`, a
// fourth dimension counts the frames (at least one). An image without pixels
// passes whatever its other sizes are, and nothing of it is read.
struct ImageSize RequireColourImage(const struct Argument *argument, const mxArray *array, bool clip);

// A real, non-sparse double array with at least `minElements` elements.
// Returns its data (null when it has none).
const double *RequireDoubles(const struct Argument *argument, const mxArray *array, double minElements);

// A real, non-sparse double matrix (two dimensions); its rows and columns.
void RequireDoubleMatrix(const struct Argument *argument, const mxArray *array, mxSize32 *rows, mxSize32 *cols);

#endif
