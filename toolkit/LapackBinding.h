// The LAPACK routines the toolkit calls, through the by-reference Fortran
// interface. The integer width of the linked library is a build setting:
// BACKDROP_LAPACK_INT64 selects 64-bit integers (liblapack64, or a host's own
// 64-bit LAPACK); otherwise the 32-bit integers of the plain liblapack. Both
// libraries export the same names (dgesdd_, ...), so only the file linked and
// this typedef differ between the two builds.
//
// Character options are passed as one-character strings without a hidden
// length argument: the routines only look at the first character.
#ifndef BACKDROP_LAPACK_BINDING_H
#define BACKDROP_LAPACK_BINDING_H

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

#ifdef __cplusplus
extern "C" {
#endif

void dgesdd_(const char *jobz, const LapackInt *m, const LapackInt *n, double *a, const LapackInt *lda, double *s,
             double *u, const LapackInt *ldu, double *vt, const LapackInt *ldvt, double *work,
             const LapackInt *lwork, LapackInt *iwork, LapackInt *info);

void dsytrf_(const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, LapackInt *ipiv, double *work,
             const LapackInt *lwork, LapackInt *info);

void dsytri_(const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, const LapackInt *ipiv,
             double *work, LapackInt *info);

void dsyevd_(const char *jobz, const char *uplo, const LapackInt *n, double *a, const LapackInt *lda, double *w,
             double *work, const LapackInt *lwork, LapackInt *iwork, const LapackInt *liwork, LapackInt *info);

#ifdef __cplusplus
}
#endif

#endif
