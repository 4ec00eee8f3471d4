#!/usr/bin/env bash
# Consumes kxport the two ways a game does and runs the example on SDL's dummy
# audio driver:
#   1. installs the build in BUILD_DIR into a temporary prefix and builds
#      examples/play_sound and examples/play_clips against it with
#      find_package(kxport);
#   2. builds tests/consumer, which adds this tree with add_subdirectory.
#
#   scripts/check_consumers.sh [BUILD_DIR]   default: build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kxport-consumers.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
export SDL_AUDIO_DRIVER=dummy

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
echo "-- examples/play_sound against the installed package"
cmake -S examples/play_sound -B "$work/example" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/example" -j"$jobs" >/dev/null
"$work/example/play_sound"
echo "-- examples/play_clips against the installed package"
cmake -S examples/play_clips -B "$work/clips" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/clips" -j"$jobs" >/dev/null
"$work/clips/play_clips" >/dev/null

# With ATRAC9 in the package, its config finds the FFmpeg libraries again.
if grep -qs 'set(kxport_HAS_ATRAC9 ON)' "$work"/prefix/lib*/cmake/kxport/kxportConfig.cmake; then
  echo "-- kxport::atrac9 against the installed package"
  mkdir -p "$work/atrac9-src"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(atrac9_handle LANGUAGES CXX)' \
    'find_package(kxport 0.2 CONFIG REQUIRED)' 'add_executable(atrac9_handle main.cpp)' \
    'target_link_libraries(atrac9_handle PRIVATE kxport::atrac9)' >"$work/atrac9-src/CMakeLists.txt"
  printf '%s\n' '#include <kxport/atrac9/atrac9.h>' \
    'int main() { void* handle = Atrac9GetHandle(); if (!handle) return 1; Atrac9ReleaseHandle(handle); return 0; }' \
    >"$work/atrac9-src/main.cpp"
  cmake -S "$work/atrac9-src" -B "$work/atrac9" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/atrac9" -j"$jobs" >/dev/null
  "$work/atrac9/atrac9_handle" && echo "atrac9_handle: ok"
fi

echo "-- the tree through add_subdirectory"
cmake -S tests/consumer -B "$work/subdirectory" -DCMAKE_BUILD_TYPE=Release -DKXPORT_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/subdirectory" -j"$jobs" >/dev/null
"$work/subdirectory/play_sound"
"$work/subdirectory/pose17" && echo "pose17: ok"
# A game's build must not inherit kxport's tests, benchmarks or check programs.
for target in approach_probe anim_tests kx_bench; do
  if cmake --build "$work/subdirectory" --target help | grep -q "\.\.\. $target\$"; then
    echo "add_subdirectory build has the target $target" >&2
    exit 1
  fi
done
echo "consumers: ok"
