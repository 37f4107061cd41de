# backdrop_add_plugin(<Name> SOURCES <files...> [LIBRARIES <lib>...] [LAPACK])
#
# Builds one plug-in source set twice:
#  - <Name>.mexa64 in build/plugins, linked against the embedded host the way
#    MATLAB plug-ins link against their host's libraries (.mexw64 or .mexw32
#    in a Windows build, exporting mexFunction alone);
#  - <Name>.mex in build/octave, with the Octave adapter compiled in.
# Both export only mexFunction and mexVersion, with the ELF version MEX.
# LIBRARIES names code made by backdrop_add_plugin_library; each host's build
# links that host's variant.
set(BACKDROP_EXPORT_MAP ${CMAKE_SOURCE_DIR}/host/MexExports.map)

function(backdrop_add_plugin name)
  cmake_parse_arguments(PLUGIN "LAPACK" "" "SOURCES;LIBRARIES" ${ARGN})

  set(embedded ${name}_embedded)
  add_library(${embedded} MODULE ${PLUGIN_SOURCES})
  target_link_libraries(${embedded} PRIVATE BackdropHostInterface BackdropHost m)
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
    target_link_options(${embedded} PRIVATE -Wl,--version-script=${BACKDROP_EXPORT_MAP} -Wl,--no-undefined)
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
endfunction()

# backdrop_add_plugin_library(<Name> SOURCES <files...> [LAPACK])
#
# Code compiled into plug-ins (never shared between them at run time), as
# static libraries for each host: <Name>_embedded, and <Name>_octave when the
# Octave build is on. Link them into plug-ins and tests with
# target_link_libraries.
function(backdrop_add_plugin_library name)
  cmake_parse_arguments(LIB "LAPACK" "" "SOURCES" ${ARGN})
  set(hosts embedded)
  if(BACKDROP_OCTAVE)
    list(APPEND hosts octave)
  endif()
  foreach(host ${hosts})
    set(target ${name}_${host})
    add_library(${target} STATIC ${LIB_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC BackdropHostInterface m)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(host STREQUAL "octave")
      target_compile_definitions(${target} PUBLIC BACKDROP_HOST_OCTAVE=1)
    else()
      # The host's import library after this one on the link line, which a
      # Windows link needs.
      target_link_libraries(${target} INTERFACE $<LINK_ONLY:BackdropHost>)
    endif()
    if(LIB_LAPACK)
      target_compile_definitions(${target} PUBLIC ${BACKDROP_LAPACK_DEFINITIONS})
      target_link_libraries(${target} PUBLIC ${BACKDROP_LAPACK_LIBRARY})
    endif()
  endforeach()
endfunction()
