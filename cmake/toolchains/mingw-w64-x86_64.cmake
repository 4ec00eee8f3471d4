# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (posix
# thread model, so std::thread and std::mutex work), run under Wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# Libraries built for the target (SDL 3, GoogleTest) are looked for only in the
# MinGW sysroot and in KX_MINGW_PREFIX (environment or cache; default
# /opt/kxport-mingw64, where scripts/setup_windows.sh installs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kx_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kx_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kx_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${kx_mingw_triple}-windres)
set(CMAKE_AR ${kx_mingw_triple}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${kx_mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

if(DEFINED ENV{KX_MINGW_PREFIX})
  set(KX_MINGW_PREFIX $ENV{KX_MINGW_PREFIX} CACHE PATH "Prefix of the libraries cross-built for MinGW-w64")
else()
  set(KX_MINGW_PREFIX /opt/kxport-mingw64 CACHE PATH "Prefix of the libraries cross-built for MinGW-w64")
endif()
# try_compile projects re-read this file; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KX_MINGW_PREFIX)

# A consumer's own prefixes (CMAKE_PREFIX_PATH, given on the command line or in
# the environment) are roots as well, so that a game finds an installed kxport
# there; the build machine's /usr and /usr/local stay out.
set(CMAKE_FIND_ROOT_PATH /usr/${kx_mingw_triple} ${KX_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" kx_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${kx_env_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix's headers are third-party system headers, as /usr/local/include is
# for a native build: their warnings are not the project's.
set(CMAKE_C_FLAGS_INIT "-isystem ${KX_MINGW_PREFIX}/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${KX_MINGW_PREFIX}/include")
# pkg-config, too, sees only what was built for the target.
set(ENV{PKG_CONFIG_LIBDIR} "${KX_MINGW_PREFIX}/lib/pkgconfig:/usr/${kx_mingw_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Header-only libraries of the build machine serve the target as they are.
foreach(kx_header_only IN ITEMS Eigen3:/usr/share/eigen3/cmake nlohmann_json:/usr/share/cmake/nlohmann_json
                                CLI11:/usr/share/cmake/CLI11)
  string(REPLACE ":" ";" kx_header_only ${kx_header_only})
  list(GET kx_header_only 0 kx_name)
  list(GET kx_header_only 1 kx_dir)
  if(NOT DEFINED ${kx_name}_DIR AND EXISTS ${kx_dir})
    set(${kx_name}_DIR ${kx_dir} CACHE PATH "CMake package of the header-only ${kx_name}")
  endif()
endforeach()

# The C and C++ runtimes and winpthread are linked into each program, so that a
# program needs no DLL beside it other than Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs (and gtest_discover_tests, which lists their cases at build
# time) run under Wine. wine_run.sh keeps Wine quiet and non-interactive.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
