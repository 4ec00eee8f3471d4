#!/usr/bin/env bash
# The Windows stage: cross-builds the project for 64-bit Windows with MinGW-w64
# into build-mingw (warnings as errors, ATRAC9 on the LGPL FFmpeg's DLLs,
# benchmarks and fuzz targets left out) and runs the test suite and the three
# check programs under Wine on SDL's dummy audio driver, then installs the build
# and runs a game shipped with it (scripts/check_consumers.sh --windows). Prints how long each
# part took.
#   scripts/test_windows.sh            set-up first (scripts/setup_windows.sh)
#   scripts/test_windows.sh --no-setup skip the dependency check
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

setup=1
for arg in "$@"; do
  case "$arg" in
    --no-setup) setup=0 ;;
    *) echo "usage: $0 [--no-setup]" >&2; exit 2 ;;
  esac
done

build=build-mingw
jobs=$(nproc)
stage() { printf '\n== windows: %s\n' "$*"; }
part_start=$SECONDS
timings=()
took() {
  local seconds=$((SECONDS - part_start))
  timings+=("$(printf '%-34s %4d s' "$1" "$seconds")")
  printf -- '-- %s took %d s\n' "$1" "$seconds"
  part_start=$SECONDS
}
report() {
  local line
  printf '\n== windows: time per part\n'
  for line in "${timings[@]}"; do printf '   %s\n' "$line"; done
  printf '   %-34s %4d s\n' "whole stage" "$SECONDS"
}

if [ "$setup" -eq 1 ]; then
  stage "set-up (MinGW-w64, Wine, SDL 3, libsndfile, GoogleTest and FFmpeg for Windows)"
  bash scripts/setup_windows.sh
  took "set-up"
fi

# Every Windows program below, including those that gtest_discover_tests runs
# while building, uses this prefix: no window, no dialog, no debug output.
export WINEPREFIX=$root/$build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine=$(command -v wine64)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

stage "configure $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON -DKX_WITH_ATRAC9=ON \
  -DKX_BUILD_SOUND=ON -DKX_BUILD_PROBES=ON -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=OFF -DKX_BUILD_TOOLS=ON -DKX_BUILD_FUZZ=ON >/dev/null
took "configure"

stage "Wine prefix $WINEPREFIX"
# The first start of a prefix sets it up (tens of seconds); later ones reuse it.
# One server stays up for the whole stage instead of one per program, with
# Wine's own background services, started here with no pipe of a test or of
# the build inherited (a test's output would otherwise never reach its end).
mkdir -p "$WINEPREFIX"
# A server left from an earlier run (a program's server lingers a few seconds)
# is stopped first: only one server can run per prefix.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k >/dev/null 2>&1 || true; report' EXIT
fresh=0
[ -f "$WINEPREFIX/system.reg" ] || fresh=1
"$wine" wineboot --init </dev/null >/dev/null 2>&1
if [ "$fresh" -eq 1 ]; then
  # A crashing program ends with its status instead of waiting at a dialog.
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
fi
"$wine" cmd /c ver </dev/null 2>/dev/null | tr -d '\r' | grep -v '^$' || true
took "Wine prefix"

stage "build (warnings as errors)"
cmake --build "$build" -j"$jobs"
took "build"

stage "tests and check programs under Wine (SDL's dummy audio driver)"
SDL_AUDIO_DRIVER=dummy ctest --test-dir "$build" --output-on-failure -j"$jobs"
took "tests under Wine"

stage "the installed package and a game shipped with it, under Wine"
bash scripts/check_consumers.sh --windows "$build"
took "installed package under Wine"
