# LAPACK through its by-reference interface. The integer width of its
# arguments is a build setting: Debian's liblapack (32-bit, what Octave
# loads) or liblapack64 (64-bit, the width of the host LAPACK that MATLAB
# ships). Debian's 64-bit build keeps the plain symbol names (dgesdd_ ...),
# so the two libraries differ only in the file linked and must never meet in
# one process.
if(WIN32)
  # Debian ships no LAPACK for Windows: Veltrano and Mirosk are built only
  # with one, made from Debian's lapack source (BACKDROP_LAPACK_SOURCE) or
  # given as a file (BACKDROP_LAPACK_LIBRARY).
  set(BACKDROP_LAPACK_DEFINITIONS)
  if(BACKDROP_LAPACK_SOURCE)
    include(WindowsLapack)
  endif()
  if(NOT BACKDROP_LAPACK_LIBRARY)
    message(STATUS "LAPACK: none for this target; building Quellant alone")
    return()
  endif()
elseif(BACKDROP_LAPACK64)
  find_library(BACKDROP_LAPACK_LIBRARY NAMES lapack64 PATHS /usr/lib/x86_64-linux-gnu/lapack64 REQUIRED)
  set(BACKDROP_LAPACK_DEFINITIONS BACKDROP_LAPACK_INT64=1)
else()
  find_library(BACKDROP_LAPACK_LIBRARY NAMES lapack REQUIRED)
  set(BACKDROP_LAPACK_DEFINITIONS)
endif()
message(STATUS "LAPACK: ${BACKDROP_LAPACK_LIBRARY} (64-bit integers: ${BACKDROP_LAPACK64})")
