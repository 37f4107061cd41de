# MATLAB plug-ins through CMake's own MATLAB support (FindMatlab and
# matlab_add_mex), when a MATLAB installation is found (or given with
# -DMatlab_ROOT_DIR=...). The plug-in sources see MATLAB's mex.h in its 32-bit
# compatibility form (MX_COMPAT_32, as mex -compatibleArrayDims) instead of
# our declarations (BACKDROP_HOST_MATLAB, host/HostInterface.h), and call
# MATLAB's own LAPACK (libmwlapack), whose integers are 64-bit on 64-bit
# platforms. Nothing else differs from the embedded build. Output:
# build/matlab/<Name>.<mex extension>.
if(CMAKE_CROSSCOMPILING)
  set(BACKDROP_MATLAB OFF CACHE BOOL "" FORCE)
  return()
endif()
find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
option(BACKDROP_MATLAB "Build the plug-ins also as MATLAB MEX files (on when MATLAB is found)" ${Matlab_FOUND})
if(NOT BACKDROP_MATLAB)
  return()
endif()
if(NOT Matlab_FOUND)
  message(FATAL_ERROR "BACKDROP_MATLAB: no MATLAB found; give its folder with -DMatlab_ROOT_DIR=...")
endif()
find_library(BACKDROP_MATLAB_LAPACK NAMES mwlapack libmwlapack
  PATHS ${Matlab_BINARIES_DIR} ${Matlab_EXTERN_BINARIES_DIR} ${Matlab_EXTERN_LIBRARY_DIR}
        ${Matlab_EXTERN_LIBRARY_DIR}/mingw64 ${Matlab_EXTERN_LIBRARY_DIR}/microsoft
  NO_DEFAULT_PATH REQUIRED)
set(BACKDROP_MATLAB_DIR ${CMAKE_BINARY_DIR}/matlab)
set(BACKDROP_MATLAB_DEFINITIONS BACKDROP_HOST_MATLAB=1 MX_COMPAT_32 MATLAB_MEX_FILE)
# MATLAB's LAPACK takes integers of the pointer width.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(BACKDROP_MATLAB_LAPACK_DEFINITIONS BACKDROP_LAPACK_INT64=1)
else()
  set(BACKDROP_MATLAB_LAPACK_DEFINITIONS)
endif()
message(STATUS "MATLAB ${Matlab_VERSION_STRING} at ${Matlab_ROOT_DIR}; LAPACK: ${BACKDROP_MATLAB_LAPACK}")

# The MATLAB variant of backdrop_add_plugin_library's code (target <target>).
function(backdrop_matlab_library target lapack)
  target_include_directories(${target} PUBLIC ${Matlab_INCLUDE_DIRS})
  target_compile_definitions(${target} PUBLIC ${BACKDROP_MATLAB_DEFINITIONS})
  # MATLAB's libraries after this one on the link line: with --as-needed a
  # plug-in whose own sources call no mex function must still name libmex.
  target_link_libraries(${target} PUBLIC ${Matlab_MEX_LIBRARY} ${Matlab_MX_LIBRARY})
  if(lapack)
    target_compile_definitions(${target} PUBLIC ${BACKDROP_MATLAB_LAPACK_DEFINITIONS})
    target_link_libraries(${target} PUBLIC ${BACKDROP_MATLAB_LAPACK})
  endif()
endfunction()

# The MATLAB variant of a plug-in: <name>_matlab.
function(backdrop_matlab_plugin name sources libraries lapack)
  set(target ${name}_matlab)
  matlab_add_mex(NAME ${target} MODULE OUTPUT_NAME ${name} R2017b SRC ${sources})
  target_link_libraries(${target} BackdropHostInterface)
  foreach(lib ${libraries})
    target_link_libraries(${target} ${lib}_matlab)
  endforeach()
  target_compile_definitions(${target} PRIVATE ${BACKDROP_MATLAB_DEFINITIONS})
  if(lapack)
    target_compile_definitions(${target} PRIVATE ${BACKDROP_MATLAB_LAPACK_DEFINITIONS})
    target_link_libraries(${target} ${BACKDROP_MATLAB_LAPACK})
  endif()
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BACKDROP_MATLAB_DIR})
  if(MINGW)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/MexExports.def)
  elseif(UNIX AND NOT APPLE)
    # The exports of the embedded build: mexFunction and mexVersion, version MEX.
    set_target_properties(${target} PROPERTIES
      LINK_FLAGS "-Wl,--as-needed -Wl,--version-script,${BACKDROP_EXPORT_MAP}" LINK_DEPENDS ${BACKDROP_EXPORT_MAP})
  endif()
endfunction()
