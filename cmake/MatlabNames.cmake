# With BACKDROP_MATLAB_NAMES (on by default in Windows builds) the embedded
# plug-ins link the way a MATLAB build links them: the mx* array functions
# from libmx, the mex* functions from libmex and, on Linux, LAPACK from
# libmwlapack (64-bit integers, so only with BACKDROP_LAPACK64; a Windows
# build has LAPACK compiled in). Here these are stand-ins beside the
# embedded host's library that offer exactly those names and pass them on to
# it (and to Debian's liblapack64): ELF filters on Linux, DLLs of forwarded
# exports on Windows. A name a plug-in calls that MATLAB keeps in the other
# library, or that the host lacks, fails the link.
if(NOT BACKDROP_MATLAB_NAMES)
  set(BACKDROP_PLUGIN_HOST BackdropHost)
  return()
endif()

if(WIN32)
  # backdrop_add_stand_in(<target> <name> <pattern>): lib<name>.dll
  function(backdrop_add_stand_in target name pattern)
    set(def ${CMAKE_BINARY_DIR}/stand-ins/lib${name}.def)
    add_custom_command(OUTPUT ${def}
      COMMAND ${CMAKE_COMMAND} -DFORMAT=pe -DTOOL=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:BackdropHost>
              -DPATTERN=${pattern} -DOUTPUT=${def} -DDLL=lib${name}.dll -DFORWARD=libBackdropHost
              -P ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake
      DEPENDS BackdropHost ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake VERBATIM)
    file(WRITE ${CMAKE_BINARY_DIR}/stand-ins/forwards-only.c "/* Exports: the .def file's forwards. */\n")
    add_library(${target} SHARED ${CMAKE_BINARY_DIR}/stand-ins/forwards-only.c ${def})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${BACKDROP_BIN_DIR})
  endfunction()
  backdrop_add_stand_in(BackdropMx mx "^mx[A-Z]")
  backdrop_add_stand_in(BackdropMex mex "^mex[A-Z]")
  set(BACKDROP_PLUGIN_HOST BackdropMx BackdropMex)
  message(STATUS "Plug-ins link against libmx.dll and libmex.dll (stand-ins)")
  return()
endif()

if(NOT BACKDROP_LAPACK64)
  message(FATAL_ERROR "BACKDROP_MATLAB_NAMES needs BACKDROP_LAPACK64: MATLAB's LAPACK takes 64-bit integers")
endif()

# backdrop_add_stand_in(<target> <name> <filtee file> <filtee soname> <pattern> [DEPENDS target])
function(backdrop_add_stand_in target name filtee soname pattern)
  set(source ${CMAKE_BINARY_DIR}/stand-ins/${name}.c)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DFORMAT=elf -DTOOL=${CMAKE_NM} -DLIBRARY=${filtee} -DPATTERN=${pattern}
            -DOUTPUT=${source} -P ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake VERBATIM)
  add_library(${target} SHARED ${source})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} LIBRARY_OUTPUT_DIRECTORY ${BACKDROP_LIB_DIR}
    BUILD_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,--filter=${soname})
endfunction()

backdrop_add_stand_in(BackdropMx mx $<TARGET_FILE:BackdropHost> libBackdropHost.so "^mx[A-Z]" BackdropHost)
backdrop_add_stand_in(BackdropMex mex $<TARGET_FILE:BackdropHost> libBackdropHost.so "^mex[A-Z]" BackdropHost)
get_filename_component(lapack ${BACKDROP_LAPACK_LIBRARY} REALPATH)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lapack} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "no soname in ${lapack}")
endif()
backdrop_add_stand_in(BackdropMwlapack mwlapack ${lapack} ${CMAKE_MATCH_1} "_$")

set(BACKDROP_PLUGIN_HOST BackdropMx BackdropMex)
set(BACKDROP_LAPACK_LIBRARY BackdropMwlapack)
message(STATUS "Plug-ins link against libmx.so, libmex.so and libmwlapack.so (stand-ins)")

# A stand-in MATLAB installation around these libraries, for building the
# CMake MATLAB path (cmake/Matlab.cmake) without MATLAB once this build is
# done: -DMatlab_ROOT_DIR=<this build>/matlab-root. Its mex.h is written from
# MATLAB's published API reference (tests/matlab-root).
set(root ${CMAKE_BINARY_DIR}/matlab-root)
file(COPY ${CMAKE_SOURCE_DIR}/tests/matlab-root/ DESTINATION ${root} USE_SOURCE_PERMISSIONS)
file(MAKE_DIRECTORY ${root}/bin/glnxa64)
foreach(lib libmx.so libmex.so libmwlapack.so libBackdropHost.so)
  file(CREATE_LINK ${BACKDROP_LIB_DIR}/${lib} ${root}/bin/glnxa64/${lib} SYMBOLIC)
endforeach()
