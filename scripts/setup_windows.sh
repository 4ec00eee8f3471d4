#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need on Debian
# 12 (or later): the MinGW-w64 compilers (posix thread model) and Wine, then
# cross-builds SDL 3 from Debian's libsdl3 source package (the same one
# scripts/setup.sh builds for Linux) and GoogleTest from Debian's sources in
# /usr/src/googletest into KX_MINGW_PREFIX (default /opt/kxport-mingw64), and
# the ATRAC9-only LGPL FFmpeg into KX_MINGW_PREFIX/ffmpeg
# (scripts/setup_ffmpeg.sh mingw64), and copies Debian's header-only CLI11 and
# nlohmann-json (for kxsound) into KX_MINGW_PREFIX/include/kxport-header-only.
# Idempotent: a second run only checks. Stops with one line naming the failed
# step and what to do when a step cannot be done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

PREFIX=${KX_MINGW_PREFIX:-/opt/kxport-mingw64}
SDL3_SOURCE_SUITE=${SDL3_SOURCE_SUITE:-trixie}
SDL3_WORK=${SDL3_WORK:-/var/cache/kxport-sdl3}
TOOLCHAIN=$root/cmake/toolchains/mingw-w64-x86_64.cmake
jobs=$(nproc)

PACKAGES=(
  cmake dpkg-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 googletest libcli11-dev nlohmann-json3-dev
)

SETUP_NAME=setup_windows
# shellcheck source=scripts/setup_common.sh
source "$root/scripts/setup_common.sh"

# --- step 1: Debian packages -------------------------------------------------
install_packages

# cross_build NAME SOURCE LOG-TAG CMAKE-OPTIONS...: configures, builds and
# installs one CMake project for MinGW-w64 into $PREFIX.
cross_build() {
  local name=$1 src=$2 tag=$3
  shift 3
  local build_dir=$SDL3_WORK/build-$tag
  as_root rm -rf "$build_dir"
  KX_MINGW_PREFIX=$PREFIX as_root cmake -S "$src" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib "$@" \
    >"$SDL3_WORK/configure-$tag.log" 2>&1 \
    || fail "configure $name for MinGW-w64" "see $SDL3_WORK/configure-$tag.log"
  as_root cmake --build "$build_dir" -j"$jobs" >"$SDL3_WORK/build-$tag.log" 2>&1 \
    || fail "build $name for MinGW-w64" "see $SDL3_WORK/build-$tag.log"
  as_root cmake --install "$build_dir" >"$SDL3_WORK/install-$tag.log" 2>&1 \
    || fail "install $name for MinGW-w64" "see $SDL3_WORK/install-$tag.log"
}

as_root mkdir -p "$SDL3_WORK" || fail "work folder" "run as root or set SDL3_WORK to a writable folder"

# --- step 2: SDL 3 for MinGW-w64 ---------------------------------------------
# A static library: the programs then need no SDL3.dll beside them.
sdl3_config=$PREFIX/lib/cmake/SDL3/SDL3ConfigVersion.cmake
sdl3_version() { sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)").*/\1/p' "$sdl3_config" 2>/dev/null | head -n1; }

if [ -f "$PREFIX/lib/libSDL3.a" ] && [ -f "$sdl3_config" ]; then
  say "SDL 3 for MinGW-w64: $(sdl3_version) already in $PREFIX"
else
  say "SDL 3 for MinGW-w64: building it from Debian's source package libsdl3 into $PREFIX"
  sdl_src=$(debian_source "$SDL3_WORK" "$SDL3_SOURCE_SUITE" libsdl3 'libsdl3-3.*')
  cross_build "SDL 3" "$sdl_src" sdl3-mingw64 \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF -DSDL_DIALOG=OFF \
    -DSDL_AUDIO=ON -DSDL_WASAPI=ON -DSDL_DIRECTX=ON -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=OFF
  [ -f "$PREFIX/lib/libSDL3.a" ] && [ -f "$sdl3_config" ] \
    || fail "check SDL 3 for MinGW-w64" "installed into $PREFIX but libSDL3.a or its CMake package is missing"
  say "SDL 3 for MinGW-w64: $(sdl3_version) installed into $PREFIX"
fi

# --- step 3: libsndfile for MinGW-w64 ----------------------------------------
# The tests write and read real CAF files with it; no external codecs needed.
sndfile_pc=$PREFIX/lib/pkgconfig/sndfile.pc
if [ -f "$sndfile_pc" ] && [ -f "$PREFIX/lib/libsndfile.a" ]; then
  say "libsndfile for MinGW-w64: $(sed -n 's/^Version: //p' "$sndfile_pc") already in $PREFIX"
else
  say "libsndfile for MinGW-w64: building it from Debian's source package libsndfile into $PREFIX"
  sndfile_src=$(debian_source "$SDL3_WORK" "$SDL3_SOURCE_SUITE" libsndfile 'libsndfile-1.*')
  cross_build libsndfile "$sndfile_src" sndfile-mingw64 \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF
  [ -f "$sndfile_pc" ] && [ -f "$PREFIX/lib/libsndfile.a" ] \
    || fail "check libsndfile for MinGW-w64" "installed into $PREFIX but libsndfile.a or sndfile.pc is missing"
  say "libsndfile for MinGW-w64: $(sed -n 's/^Version: //p' "$sndfile_pc") installed into $PREFIX"
fi

# --- step 4: GoogleTest for MinGW-w64 ----------------------------------------
gtest_config=$PREFIX/lib/cmake/GTest/GTestConfig.cmake
if [ -f "$gtest_config" ] && [ -f "$PREFIX/lib/libgtest.a" ]; then
  say "GoogleTest for MinGW-w64: already in $PREFIX"
else
  [ -f /usr/src/googletest/CMakeLists.txt ] || fail "GoogleTest sources" "/usr/src/googletest is missing; reinstall Debian's googletest package"
  say "GoogleTest for MinGW-w64: building Debian's /usr/src/googletest into $PREFIX"
  cross_build GoogleTest /usr/src/googletest gtest-mingw64 -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  [ -f "$gtest_config" ] && [ -f "$PREFIX/lib/libgtest.a" ] \
    || fail "check GoogleTest for MinGW-w64" "installed into $PREFIX but libgtest.a or its CMake package is missing"
  say "GoogleTest for MinGW-w64: installed into $PREFIX"
fi

# --- step 5: the header-only CLI11 and nlohmann-json for kxsound --------------
# Debian's headers, copied into a folder of their own: their CMake packages on
# this machine would put the whole of /usr/include on the target's path.
headers=$PREFIX/include/kxport-header-only
for dir in CLI nlohmann; do
  [ -d "/usr/include/$dir" ] || fail "headers for kxsound" "/usr/include/$dir is missing; install Debian's libcli11-dev and nlohmann-json3-dev"
  if ! diff -rq "/usr/include/$dir" "$headers/$dir" >/dev/null 2>&1; then
    (as_root rm -rf "${headers:?}/$dir" && as_root mkdir -p "$headers" && as_root cp -r "/usr/include/$dir" "$headers/") \
      || fail "headers for kxsound" "copying /usr/include/$dir into $headers failed"
  fi
done
say "CLI11 and nlohmann-json headers for MinGW-w64: in $headers"

# --- step 6: FFmpeg (ATRAC9 only) for MinGW-w64 -------------------------------
# Shared: avcodec-*.dll and avutil-*.dll go beside the programs that use them.
bash "$root/scripts/setup_ffmpeg.sh" mingw64
