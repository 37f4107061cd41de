# With BACKDROP_MATLAB_NAMES the embedded plug-ins link the way a MATLAB
# build on Linux links them: the mx* array functions from libmx.so, the mex*
# functions from libmex.so, LAPACK from libmwlapack.so (64-bit integers, so
# only with BACKDROP_LAPACK64). Here these are stand-ins in build/lib that
# define exactly those names and forward them, as ELF filters, to the
# embedded host's library and to Debian's liblapack64; a name a plug-in
# calls that the host keeps in the other library, or that the host lacks,
# fails the link (--no-undefined).
if(NOT BACKDROP_MATLAB_NAMES)
  set(BACKDROP_PLUGIN_HOST BackdropHost)
  return()
endif()
if(NOT BACKDROP_LAPACK64)
  message(FATAL_ERROR "BACKDROP_MATLAB_NAMES needs BACKDROP_LAPACK64: MATLAB's LAPACK takes 64-bit integers")
endif()

# backdrop_add_stand_in(<target> <name> <filtee file> <filtee soname> <pattern> [DEPENDS target])
function(backdrop_add_stand_in target name filtee soname pattern)
  set(source ${CMAKE_BINARY_DIR}/stand-ins/${name}.c)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=${filtee} -DPATTERN=${pattern} -DOUTPUT=${source}
            -P ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/StandInSource.cmake VERBATIM)
  add_library(${target} SHARED ${source})
  set_source_files_properties(${source} PROPERTIES LANGUAGE C)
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
