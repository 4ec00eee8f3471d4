#!/usr/bin/env bash
# Consumes kxport the two ways a game does and runs the example on SDL's dummy
# audio driver:
#   1. installs the build in BUILD_DIR into a temporary prefix and builds
#      examples/play_sound and examples/play_clips against it with
#      find_package(kxport);
#   2. with ATRAC9 in the package, ships a game as a port does: the prefix is
#      moved, tests/consumer/shipped_game is built against it and installed with
#      kxport_install_runtime into a second prefix, which is moved too; the game
#      must then load only the package's LGPL FFmpeg (its licence string and
#      the files it mapped), though the system's libavcodec is installed, and
#      play a voice; the moved kxsound runs;
#   3. builds tests/consumer, which adds this tree with add_subdirectory.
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

# With ATRAC9 in the package, a game ships with its FFmpeg. Both prefixes are
# moved after their install, so nothing may point back at where they were built.
if grep -qs 'set(kxport_HAS_ATRAC9 ON)' "$work"/prefix/lib*/cmake/kxport/kxportConfig.cmake; then
  echo "-- a shipped game: built against the moved package, installed with kxport_install_runtime, moved"
  [ -e /usr/lib/x86_64-linux-gnu/libavcodec.so.59 ] || [ "$(uname -m)" != x86_64 ] \
    || echo "   (the system's libavcodec is not installed: the check proves less)"
  mv "$work/prefix" "$work/package"
  cmake -S tests/consumer/shipped_game -B "$work/game-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/package" -DKXPORT_TEST_SUPPORT="$root/tests/support" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/game-build" -j"$jobs" >/dev/null
  cmake --install "$work/game-build" --prefix "$work/game-prefix" >/dev/null
  mv "$work/game-prefix" "$work/game"
  mkdir -p "$work/voice"
  (cd / && "$work/game/bin/shipped_game" "$work/voice/") | tee "$work/game.out"
  check_shipped() {
    local output=$1 folder=$2
    grep -qx 'avcodec_license: LGPL version 2.1 or later' "$output" \
      || { echo "the shipped game did not load the LGPL libavcodec" >&2; exit 1; }
    grep -q '^loaded: .*avcodec' "$output" && grep -q '^loaded: .*avutil' "$output" \
      || { echo "the shipped game maps no libavcodec or libavutil file" >&2; exit 1; }
    if grep '^loaded: ' "$output" | grep -vF "loaded: $folder"; then
      echo "the shipped game loaded FFmpeg files from outside $folder" >&2
      exit 1
    fi
    grep -q '^voice: played' "$output" || { echo "the shipped game played no voice" >&2; exit 1; }
  }
  check_shipped "$work/game.out" "$work/game/bin/"
  for file in COPYING.LGPLv2.1 FFMPEG-NOTICE.txt; do
    [ -s "$work/game/bin/$file" ] || { echo "the shipped game's folder lacks $file" >&2; exit 1; }
  done
  for file in COPYING.LGPLv2.1 FFMPEG-NOTICE.txt ffmpeg-configure-options.txt; do
    [ -s "$work/package/share/kxport/ffmpeg/$file" ] || { echo "the package lacks share/kxport/ffmpeg/$file" >&2; exit 1; }
  done
  if [ -x "$work/package/bin/kxsound" ]; then
    (cd / && "$work/package/bin/kxsound" --version)
  fi
  mv "$work/package" "$work/prefix"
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
