#!/usr/bin/env bash
# Consumes kxport the two ways a game does and runs the example on SDL's dummy
# audio driver:
#   1. installs the build in BUILD_DIR into a temporary prefix and builds
#      examples/play_sound against it with find_package(kxport);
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
