// Splitting a call's pixel loop over threads, and the host operations the
// code inside such a loop may use.
//
// Pixels are independent, so a loop over them can run in pieces on several
// threads and give the same bits as one pass: every piece runs the same
// per-pixel sequence. The threads belong to the loaded plug-in: started on
// the first call that splits, kept for the calls after it, and joined by the
// host before it unloads the plug-in (mexAtExit). The calling thread hands
// out the pieces and stays the only one that calls the host: it takes the
// workers' scratch from the host allocator, and a worker's failure
// (a LAPACK error in the matrix toolkit) stops the other workers after
// their current piece and ends the call on the calling thread, with the
// diagnostics and message a single pass gives: those of the first failing
// pixel.
//
// BACKDROP_THREADS sets how many threads a call uses: a whole number from
// 1 to 1024 (1: the calling thread alone, no workers); unset, the CPU
// count. Any other value gives one warning on the host's console per loaded
// plug-in, and 1. A call that comes while another call of the same plug-in
// holds the workers (a host calling from several threads) runs on its own
// thread alone.
#ifndef BACKDROP_PIXEL_THREADS_H
#define BACKDROP_PIXEL_THREADS_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

// No host header here: the Octave adapter, which includes Octave's own,
// copies through the threads too.

#define BACKDROP_MOST_THREADS 1024

// The count a BACKDROP_THREADS value asks for: 1 .. BACKDROP_MOST_THREADS,
// `cores` when unset (null); 0 for any other value (an empty one, 0, -2,
// "4x", "2.5").
static inline int BackdropAskedThreads(const char *setting, int cores) {
    if (setting == NULL) return cores < 1 ? 1 : cores > BACKDROP_MOST_THREADS ? BACKDROP_MOST_THREADS : cores;
    long count = 0;
    const char *c = setting;
    if (*c == '\0') return 0;
    for (; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        count = count * 10 + (*c - '0');
        if (count > BACKDROP_MOST_THREADS) return 0;
    }
    return count >= 1 ? (int)count : 0;
}

#ifdef __cplusplus
extern "C" {
#endif

// The thread count of this plug-in's calls, decided on first use from
// BACKDROP_THREADS (warning there for a value it does not take), unless a
// program that links the kernels set it with BackdropSetThreadCount.
int BackdropThreadCount(void);
void BackdropSetThreadCount(int threads);

// range(context, first, end) for pieces [first, end) that together cover
// 0 .. count - 1 once, each at most `piece` long, on up to
// BackdropThreadCount() threads; returns when all are done. Call it on
// the host's calling thread. A failure inside a piece ends the host call
// here, after the other pieces have stopped.
typedef void (*BackdropPixelRange)(void *context, int32_t first, int32_t end);
void BackdropSplitPixels(int32_t count, int32_t piece, BackdropPixelRange range, void *context);

// The host operations for code that may run inside a piece. On the calling
// thread outside a split they are mxMalloc, mxFree, mexPrintf and
// mexErrMsgIdAndTxt (mexErrMsgTxt for a null identifier). Inside a piece,
// scratch comes from the worker's share of host memory (taken by the
// calling thread), text is kept for the calling thread to print if the
// piece fails, and a failure ends the piece.
void *BackdropScratch(size_t bytes);
void BackdropScratchFree(void *pointer);
int BackdropPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void BackdropFail(const char *identifier, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
