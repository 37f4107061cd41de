# Reference LAPACK for the Windows builds, compiled with the toolchain's
# gfortran from the source of Debian's lapack package (the .orig tarball that
# tools/fetch-lapack-source.sh downloads): only the four routines the matrix
# toolkit calls (dgesdd, dsytrf, dsytri, dsyevd) and the LAPACK and BLAS
# routines they call in turn. 32-bit integers, like Debian's liblapack.
#
# The file list was taken from the undefined symbols of these objects,
# followed to closure; a newer LAPACK that calls more routines shows as
# undefined references when the plug-ins link.
#
# In: BACKDROP_LAPACK_SOURCE, a folder holding lapack_<version>.orig.tar.gz.
# Out: BACKDROP_LAPACK_LIBRARY, the target BackdropWindowsLapack.
file(GLOB tarball ${BACKDROP_LAPACK_SOURCE}/lapack_*.orig.tar.*)
if(NOT tarball)
  message(STATUS "LAPACK: no lapack source in ${BACKDROP_LAPACK_SOURCE}")
  return()
endif()
list(GET tarball 0 tarball)
set(root ${CMAKE_BINARY_DIR}/lapack-source)
if(NOT EXISTS ${root}/stamp OR ${tarball} IS_NEWER_THAN ${root}/stamp)
  file(REMOVE_RECURSE ${root})
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${root})
  file(TOUCH ${root}/stamp)
endif()
file(GLOB top LIST_DIRECTORIES true ${root}/lapack-*)
if(NOT top)
  message(FATAL_ERROR "LAPACK: ${tarball} holds no lapack-<version> folder")
endif()

enable_language(Fortran)
set(sources
  SRC/la_constants.f90
  SRC/la_xisnan.F90
  BLAS/SRC/daxpy.f
  SRC/dbdsdc.f
  SRC/dbdsqr.f
  BLAS/SRC/dcopy.f
  BLAS/SRC/ddot.f
  SRC/dgebd2.f
  SRC/dgebrd.f
  SRC/dgelq2.f
  SRC/dgelqf.f
  BLAS/SRC/dgemm.f
  BLAS/SRC/dgemv.f
  SRC/dgeqr2.f
  SRC/dgeqrf.f
  BLAS/SRC/dger.f
  SRC/dgesdd.f
  SRC/disnan.f
  SRC/dlabrd.f
  SRC/dlacpy.f
  SRC/dlae2.f
  SRC/dlaed0.f
  SRC/dlaed1.f
  SRC/dlaed2.f
  SRC/dlaed3.f
  SRC/dlaed4.f
  SRC/dlaed5.f
  SRC/dlaed6.f
  SRC/dlaed7.f
  SRC/dlaed8.f
  SRC/dlaed9.f
  SRC/dlaeda.f
  SRC/dlaev2.f
  SRC/dlaisnan.f
  INSTALL/dlamch.f
  SRC/dlamrg.f
  SRC/dlange.f
  SRC/dlanst.f
  SRC/dlansy.f
  SRC/dlapy2.f
  SRC/dlarf.f
  SRC/dlarfb.f
  SRC/dlarfg.f
  SRC/dlarft.f
  SRC/dlartg.f90
  SRC/dlas2.f
  SRC/dlascl.f
  SRC/dlasd0.f
  SRC/dlasd1.f
  SRC/dlasd2.f
  SRC/dlasd3.f
  SRC/dlasd4.f
  SRC/dlasd5.f
  SRC/dlasd6.f
  SRC/dlasd7.f
  SRC/dlasd8.f
  SRC/dlasda.f
  SRC/dlasdq.f
  SRC/dlasdt.f
  SRC/dlaset.f
  SRC/dlasq1.f
  SRC/dlasq2.f
  SRC/dlasq3.f
  SRC/dlasq4.f
  SRC/dlasq5.f
  SRC/dlasq6.f
  SRC/dlasr.f
  SRC/dlasrt.f
  SRC/dlassq.f90
  SRC/dlasv2.f
  SRC/dlasyf.f
  SRC/dlatrd.f
  BLAS/SRC/dnrm2.f90
  SRC/dorg2r.f
  SRC/dorgbr.f
  SRC/dorgl2.f
  SRC/dorglq.f
  SRC/dorgqr.f
  SRC/dorm2l.f
  SRC/dorm2r.f
  SRC/dormbr.f
  SRC/dorml2.f
  SRC/dormlq.f
  SRC/dormql.f
  SRC/dormqr.f
  SRC/dormtr.f
  BLAS/SRC/drot.f
  INSTALL/droundup_lwork.f
  BLAS/SRC/dscal.f
  SRC/dstedc.f
  SRC/dsteqr.f
  SRC/dsterf.f
  BLAS/SRC/dswap.f
  SRC/dsyevd.f
  BLAS/SRC/dsymv.f
  BLAS/SRC/dsyr.f
  BLAS/SRC/dsyr2.f
  BLAS/SRC/dsyr2k.f
  SRC/dsytd2.f
  SRC/dsytf2.f
  SRC/dsytrd.f
  SRC/dsytrf.f
  SRC/dsytri.f
  BLAS/SRC/dtrmm.f
  BLAS/SRC/dtrmv.f
  BLAS/SRC/idamax.f
  SRC/ieeeck.f
  SRC/iladlc.f
  SRC/iladlr.f
  SRC/ilaenv.f
  SRC/iparmq.f
  BLAS/SRC/lsame.f
)
list(TRANSFORM sources PREPEND ${top}/)
# XERBLA of our own: the stock one ends the process on an illegal argument.
add_library(BackdropWindowsLapack STATIC ${sources} ${CMAKE_SOURCE_DIR}/toolkit/Xerbla.f)
# Reference code: its own warnings are not ours to read. The project's
# -ffp-contract=off applies here too.
target_compile_options(BackdropWindowsLapack PRIVATE -w)
set_target_properties(BackdropWindowsLapack PROPERTIES
  Fortran_MODULE_DIRECTORY ${CMAKE_BINARY_DIR}/lapack-modules)
# The Fortran runtime (string helpers) linked in
# statically with the plug-ins.
target_link_libraries(BackdropWindowsLapack INTERFACE gfortran quadmath)
set(BACKDROP_LAPACK_LIBRARY BackdropWindowsLapack)
message(STATUS "LAPACK: built from ${tarball}")
