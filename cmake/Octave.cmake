# Octave's MEX headers, from mkoctfile. Octave MEX files are not linked
# against Octave's libraries: the running Octave supplies the symbols.
if(BACKDROP_OCTAVE)
  if(BACKDROP_LAPACK64)
    message(FATAL_ERROR "Octave loads 32-bit LAPACK: build the Octave plug-ins without BACKDROP_LAPACK64")
  endif()
  find_program(BACKDROP_MKOCTFILE NAMES mkoctfile REQUIRED)
  find_program(BACKDROP_OCTAVE_CLI NAMES octave-cli REQUIRED)
  execute_process(COMMAND ${BACKDROP_MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE BACKDROP_OCTAVE_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(BACKDROP_OCTAVE_INCLUDE_PARENT ${BACKDROP_OCTAVE_INCLUDE} DIRECTORY)
  message(STATUS "Octave MEX headers: ${BACKDROP_OCTAVE_INCLUDE}")
endif()
