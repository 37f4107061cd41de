# Shared part of the mingw-w64 toolchain files: Debian's cross compilers in
# their POSIX-threads variant (std::thread and std::mutex work with it), and
# searches for libraries and headers in the target's tree only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BACKDROP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BACKDROP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_Fortran_COMPILER ${BACKDROP_MINGW_TRIPLE}-gfortran-posix)
set(CMAKE_RC_COMPILER ${BACKDROP_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BACKDROP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
