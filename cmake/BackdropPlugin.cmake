# backdrop_add_plugin(<Name> SOURCES <files...> [LIBRARIES <lib>...] [LAPACK])
#
# Builds one plug-in source set twice:
#  - <Name>.mexa64 in build/plugins, linked against the embedded host the way
#    MATLAB plug-ins link against their host's libraries (.mexw64 or .mexw32
#    in a Windows build, exporting mexFunction alone);
#  - <Name>.mex in build/octave, with the Octave adapter compiled in;
#  - with BACKDROP_MATLAB, <Name>.mexa64 (or .mexw64) in build/matlab against
#    MATLAB's own mex.h and libraries (cmake/Matlab.cmake).
# Both export only mexFunction and mexVersion, with the ELF version MEX.
# BACKDROP_PLUGIN_HOST names the host libraries the embedded variant links
# (cmake/MatlabNames.cmake).
# LIBRARIES names code made by backdrop_add_plugin_library; each host's build
# links that host's variant.
set(BACKDROP_EXPORT_MAP ${CMAKE_SOURCE_DIR}/host/MexExports.map)

function(backdrop_add_plugin name)
  cmake_parse_arguments(PLUGIN "LAPACK" "" "SOURCES;LIBRARIES" ${ARGN})

  set(embedded ${name}_embedded)
  add_library(${embedded} MODULE ${PLUGIN_SOURCES})
  target_link_libraries(${embedded} PRIVATE BackdropHostInterface ${BACKDROP_PLUGIN_HOST} m)
  if(WIN32)
    # Exports from the .def file alone; the C and C++ runtime linked in.
    target_sources(${embedded} PRIVATE ${CMAKE_SOURCE_DIR}/host/MexExports.def)
    set_target_properties(${embedded} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ${BACKDROP_MEX_SUFFIX}
      LIBRARY_OUTPUT_DIRECTORY ${BACKDROP_PLUGIN_DIR})
    target_link_options(${embedded} PRIVATE -static -Wl,--no-undefined)
  else()
    set_target_properties(${embedded} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexa64"
      LIBRARY_OUTPUT_DIRECTORY ${BACKDROP_PLUGIN_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      BUILD_RPATH "$ORIGIN/../lib" LINK_DEPENDS ${BACKDROP_EXPORT_MAP})
    target_link_options(${embedded} PRIVATE -Wl,--version-script=${BACKDROP_EXPORT_MAP})
    # Sanitized plug-ins take the sanitizer runtime from the program that loads them.
    if(NOT BACKDROP_SANITIZE)
      target_link_options(${embedded} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  foreach(lib ${PLUGIN_LIBRARIES})
    target_link_libraries(${embedded} PRIVATE ${lib}_embedded)
  endforeach()
  if(PLUGIN_LAPACK)
    target_link_libraries(${embedded} PRIVATE ${BACKDROP_LAPACK_LIBRARY})
    target_compile_definitions(${embedded} PRIVATE ${BACKDROP_LAPACK_DEFINITIONS})
  endif()

  if(BACKDROP_OCTAVE)
    set(octave ${name}_octave)
    add_library(${octave} MODULE ${PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/host/octave/OctaveAdapter.cpp)
    target_link_libraries(${octave} PRIVATE BackdropHostInterface m)
    target_compile_definitions(${octave} PRIVATE BACKDROP_HOST_OCTAVE=1)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/host/octave/OctaveAdapter.cpp
      TARGET_DIRECTORY ${octave}
      PROPERTIES INCLUDE_DIRECTORIES "${BACKDROP_OCTAVE_INCLUDE};${BACKDROP_OCTAVE_INCLUDE_PARENT}")
    set_target_properties(${octave} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${BACKDROP_OCTAVE_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS ${BACKDROP_EXPORT_MAP})
    target_link_options(${octave} PRIVATE -Wl,--version-script=${BACKDROP_EXPORT_MAP} -Wl,-Bsymbolic)
    foreach(lib ${PLUGIN_LIBRARIES})
      target_link_libraries(${octave} PRIVATE ${lib}_octave)
    endforeach()
    if(PLUGIN_LAPACK)
      target_link_libraries(${octave} PRIVATE ${BACKDROP_LAPACK_LIBRARY})
    endif()
  endif()

  if(BACKDROP_MATLAB)
    backdrop_matlab_plugin(${name} "${PLUGIN_SOURCES}" "${PLUGIN_LIBRARIES}" "${PLUGIN_LAPACK}")
  endif()
endfunction()

# backdrop_add_plugin_library(<Name> SOURCES <files...> [LIBRARIES <lib>...] [LAPACK])
#
# Code compiled into plug-ins (never shared between them at run time), as
# static libraries for each host: <Name>_embedded, and <Name>_octave when the
# Octave build is on. Link them into plug-ins and tests with
# target_link_libraries.
function(backdrop_add_plugin_library name)
  cmake_parse_arguments(LIB "LAPACK" "" "SOURCES;LIBRARIES" ${ARGN})
  set(hosts embedded)
  if(BACKDROP_OCTAVE)
    list(APPEND hosts octave)
  endif()
  if(BACKDROP_MATLAB)
    list(APPEND hosts matlab)
  endif()
  foreach(host ${hosts})
    set(target ${name}_${host})
    add_library(${target} STATIC ${LIB_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC BackdropHostInterface m)
    foreach(lib ${LIB_LIBRARIES})
      target_link_libraries(${target} PUBLIC ${lib}_${host})
    endforeach()
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(host STREQUAL "octave")
      target_compile_definitions(${target} PUBLIC BACKDROP_HOST_OCTAVE=1)
    elseif(host STREQUAL "matlab")
      backdrop_matlab_library(${target} "${LIB_LAPACK}")
      continue()
    else()
      # The host's import library after this one on the link line, which a
      # Windows link needs.
      foreach(hostlib ${BACKDROP_PLUGIN_HOST})
        target_link_libraries(${target} INTERFACE $<LINK_ONLY:${hostlib}>)
      endforeach()
    endif()
    if(LIB_LAPACK)
      target_compile_definitions(${target} PUBLIC ${BACKDROP_LAPACK_DEFINITIONS})
      target_link_libraries(${target} PUBLIC ${BACKDROP_LAPACK_LIBRARY})
    endif()
  endforeach()
endfunction()
