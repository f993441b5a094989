# Cross-compiling the whole program for 64-bit Windows with Debian's MinGW-w64
# (posix threads, for std::thread), against the Qt, OpenSSL, libcurl and
# GoogleTest that scripts/windows-deps builds once into its cache folder:
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
#     -DWINDOWS_DEPS="$(scripts/windows-deps)"
#
# scripts/windows-deps builds those libraries with this file too, so a change
# here gives a new cache folder. (tests/windows/ builds the toolkit-free core
# alone with a toolchain file of its own.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The cache folder: -DWINDOWS_DEPS=..., else the environment variable of that
# name. try_compile() projects read this file again and get it passed on.
if(NOT WINDOWS_DEPS AND DEFINED ENV{WINDOWS_DEPS})
  set(WINDOWS_DEPS "$ENV{WINDOWS_DEPS}")
endif()
if(NOT WINDOWS_DEPS OR NOT IS_ABSOLUTE "${WINDOWS_DEPS}" OR NOT IS_DIRECTORY "${WINDOWS_DEPS}")
  message(FATAL_ERROR "WINDOWS_DEPS is \"${WINDOWS_DEPS}\": pass -DWINDOWS_DEPS=<the folder "
                      "scripts/windows-deps prints last>, an absolute path.")
endif()
set(WINDOWS_DEPS "${WINDOWS_DEPS}" CACHE PATH "The Windows libraries built by scripts/windows-deps")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS)

# Libraries, headers and CMake packages only from MinGW-w64 and the cache,
# never from Linux (e.g. /usr/lib/x86_64-linux-gnu/cmake); programs from the
# build machine. Every prefix is listed: find modules re-root only these.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${WINDOWS_DEPS}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, rcc, uic) are Debian's own of the same Qt version
# (qt6-base-dev, qt6-base-dev-tools); Debian keeps their CMake packages in the
# multiarch folder, not in /usr/lib/cmake.
set(QT_HOST_PATH /usr CACHE PATH "Where the build machine's Qt tools are")
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB qt_host_cmake_dirs /usr/lib/*/cmake/Qt6CoreTools)
  if(qt_host_cmake_dirs)
    list(GET qt_host_cmake_dirs 0 qt_host_cmake_dir)
    get_filename_component(qt_host_cmake_dir "${qt_host_cmake_dir}" DIRECTORY)
    set(QT_HOST_PATH_CMAKE_DIR "${qt_host_cmake_dir}" CACHE PATH "The build machine's Qt CMake packages")
  endif()
endif()
