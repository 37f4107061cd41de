// The LAPACK routines the toolkit calls, through the by-reference Fortran
// interface. The integer width of the linked library is a build setting:
// BACKDROP_LAPACK_INT64 selects 64-bit integers (liblapack64, or a host's own
// 64-bit LAPACK); otherwise the 32-bit integers of the plain liblapack. Both
// libraries export the same names (dgesdd_, ...), so only the file linked and
// this typedef differ between the two builds.
//
// Each character option is a one-character string whose length follows all
// the other arguments, as gfortran passes the hidden lengths of CHARACTER
// arguments (size_t): a routine compiled to read them finds them there.
//
// An illegal argument makes a routine call XERBLA, whose stock version ends
// the process with exit status 0. Each host binds its own instead (the
// embedded host's ends the call with "LAPACK: illegal value of argument <k>
// in <ROUTINE>"; the Windows builds' LAPACK returns, and the caller's INFO
// check ends the call).
#ifndef BACKDROP_LAPACK_BINDING_H
#define BACKDROP_LAPACK_BINDING_H

#include <stddef.h>
#include <stdint.h>

#if defined(BACKDROP_HOST_MATLAB) && defined(_WIN32)
/* MATLAB's LAPACK on Windows names the routines without the underscore. */
#define dgesdd_ dgesdd
#define dsytrf_ dsytrf
#define dsytri_ dsytri
#define dsyevd_ dsyevd
#endif

#ifdef BACKDROP_LAPACK_INT64
typedef int64_t LapackInt;
#else
typedef int32_t LapackInt;
#endif

/* Length of a character argument, passed by value after all the others. */
typedef size_t LapackLength;

#ifdef __cplusplus
extern "C" {
#endif

void dgesdd_(const char *jobz, const LapackInt *m, const LapackInt *n, double *a, const LapackInt *lda, double *s,
             double *u, const LapackInt *ldu, double *vt, const LapackInt *ldvt, double *work,
             const LapackInt *lwork, LapackInt *iwork, LapackInt *info, LapackLength jobzLength);

void dsytrf_(const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, LapackInt *ipiv, double *work,
             const LapackInt *lwork, LapackInt *info, LapackLength uploLength);

void dsytri_(const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, const LapackInt *ipiv,
             double *work, LapackInt *info, LapackLength uploLength);

void dsyevd_(const char *jobz, const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, double *w,
             double *work, const LapackInt *lwork, LapackInt *iwork, const LapackInt *liwork, LapackInt *info,
             LapackLength jobzLength, LapackLength uploLength);

/* The handler LAPACK calls with a routine's name (blank-padded, `nameLength`
   characters) and the position of its first illegal argument. */
void xerbla_(const char *name, const LapackInt *position, LapackLength nameLength);

#ifdef __cplusplus
}
#endif

#endif
