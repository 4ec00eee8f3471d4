#!/usr/bin/env bash
# Consumes kxport the ways a game does, on SDL's dummy audio driver:
#   1. installs the build in BUILD_DIR into a temporary prefix and builds
#      examples/play_sound and examples/play_clips against it with
#      find_package(kxport);
#   2. with ATRAC9 in the package, ships a game as a port does: the prefix is
#      moved, tests/consumer/shipped_game is built against it and installed with
#      kxport_install_runtime into a second prefix, which is moved too; the game
#      must then load only the package's LGPL FFmpeg from its own folder (the
#      licence string it reports, the library files it mapped), though the
#      system's libavcodec is installed, and play a voice; both folders hold the
#      licence text and the notice; the moved kxsound runs;
#   3. builds tests/consumer, which adds this tree with add_subdirectory.
# With --windows, BUILD_DIR is a MinGW-w64 build (default build-mingw): step 2
# only, the game cross-built with the project's toolchain file and found through
# CMAKE_PREFIX_PATH, the programs run under Wine (WINEPREFIX, else BUILD_DIR's).
#
#   scripts/check_consumers.sh [--windows] [BUILD_DIR]   default: build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  shift
fi
if [ "$windows" -eq 1 ]; then build=${1:-build-mingw}; else build=${1:-build}; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kxport-consumers.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
export SDL_AUDIO_DRIVER=dummy

# run PROGRAM [ARGS...]: from another folder than the program's, under Wine for
# a Windows build.
run() {
  if [ "$windows" -eq 1 ]; then
    (cd / && WINEPREFIX=${WINEPREFIX:-$root/$build/wine-prefix} \
      "$root/cmake/toolchains/wine_run.sh" "$root/$build/wine-prefix" "$@")
  else
    (cd / && "$@")
  fi
}
# A path as the programs see it: under Wine, on drive Z: with backslashes.
native_path() {
  if [ "$windows" -eq 1 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}
exe=""
[ "$windows" -eq 0 ] || exe=.exe
game_options=()
[ "$windows" -eq 0 ] || game_options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake")

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

if [ "$windows" -eq 0 ]; then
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
fi

# The game's output names the library files it runs with; every one must come
# from the game's own folder.
check_shipped() {
  local output=$1 folder
  folder=$(native_path "$2")
  grep -qx 'avcodec_license: LGPL version 2.1 or later' "$output" \
    || { echo "the shipped game did not load the LGPL libavcodec" >&2; exit 1; }
  grep -q '^loaded: .*avcodec' "$output" \
    || { echo "the shipped game names no libavcodec file it loaded" >&2; exit 1; }
  if grep '^loaded: ' "$output" | grep -vF "loaded: $folder"; then
    echo "the shipped game loaded FFmpeg files from outside $folder" >&2
    exit 1
  fi
  grep -q '^voice: played' "$output" || { echo "the shipped game played no voice" >&2; exit 1; }
}
check_files() {
  local folder=$1 file
  shift
  for file in "$@"; do
    [ -s "$folder/$file" ] || { echo "$folder lacks $file" >&2; exit 1; }
  done
}

# Both prefixes are moved after their install, so nothing may point back at
# where they were built.
if grep -qs 'set(kxport_HAS_ATRAC9 ON)' "$work"/prefix/lib*/cmake/kxport/kxportConfig.cmake; then
  echo "-- a shipped game: built against the moved package, installed with kxport_install_runtime, moved"
  if [ "$windows" -eq 0 ] && ! ldconfig -p 2>/dev/null | grep -q 'libavcodec\.so\.'; then
    echo "   (no system libavcodec is installed: the check proves less)"
  fi
  mv "$work/prefix" "$work/package"
  cmake -S tests/consumer/shipped_game -B "$work/game-build" "${game_options[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/package" -DKXPORT_TEST_SUPPORT="$root/tests/support" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/game-build" -j"$jobs" >/dev/null
  cmake --install "$work/game-build" --prefix "$work/game-prefix" >/dev/null
  mv "$work/game-prefix" "$work/game"
  mkdir -p "$work/voice"
  run "$work/game/bin/shipped_game$exe" "$(native_path "$work/voice/")" | tee "$work/game.out"
  check_shipped "$work/game.out" "$work/game/bin/"
  check_files "$work/game/bin" COPYING.LGPLv2.1 FFMPEG-NOTICE.txt
  check_files "$work/package/share/kxport/ffmpeg" COPYING.LGPLv2.1 FFMPEG-NOTICE.txt ffmpeg-configure-options.txt
  if [ -f "$work/package/bin/kxsound$exe" ]; then
    run "$work/package/bin/kxsound$exe" --version
  fi
  mv "$work/package" "$work/prefix"
fi

if [ "$windows" -eq 0 ]; then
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
fi
echo "consumers: ok"
