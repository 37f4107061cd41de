# Cross builds for Windows with the mingw-w64 toolchain files beside this
# one. What changes against the Linux build:
#  - plug-ins are .mexw64 (64-bit) or .mexw32 (32-bit) and export mexFunction
#    alone, through host/MexExports.def;
#  - plug-ins take the host's functions from libmx.dll and libmex.dll
#    (cmake/MatlabNames.cmake), as MATLAB's Windows plug-ins do;
#  - plug-ins carry their C and C++ runtime inside them (a user copies one
#    file), while the embedded host and the tests use the runtime DLLs: the
#    host's error call unwinds through plug-in frames, and on 32-bit Windows
#    (DWARF unwinding) that needs the one unwinder of libgcc's DLL, with
#    which each plug-in registers its frames when it loads;
#  - no Octave build and no benchmarks; GoogleTest is built from the
#    sources that Debian's googletest package ships;
#  - tests run under wine, in a wine prefix inside the build tree.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(BACKDROP_MEX_SUFFIX .mexw64)
  set(BACKDROP_WINEARCH win64)
else()
  set(BACKDROP_MEX_SUFFIX .mexw32)
  set(BACKDROP_WINEARCH win32)
endif()
set(BACKDROP_OCTAVE OFF CACHE BOOL "" FORCE)
set(BACKDROP_BENCH OFF CACHE BOOL "" FORCE)

# The runtime DLLs of this toolchain (libstdc++, libgcc, winpthread, gfortran) beside
# the embedded host's DLL, where Windows looks for them.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll
            libgfortran-5.dll libquadmath-0.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    file(COPY ${found} DESTINATION ${BACKDROP_BIN_DIR})
  endif()
endforeach()
set(BACKDROP_WINEPATH "Z:${BACKDROP_BIN_DIR}")

# Test programs run through this script: ctest and gtest see a plain
# command. WINEDLLOVERRIDES keeps wine from offering its .NET and HTML
# add-ons when it sets up the prefix.
set(BACKDROP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
find_program(BACKDROP_WINE NAMES wine REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

if(BACKDROP_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL) # makes GTest::gtest
endif()
