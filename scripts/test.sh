#!/usr/bin/env bash
# Builds what is needed and runs the whole test suite; this is what CI runs.
#   1. the normal build, warnings as errors, every test (sound tests on the
#      private PulseAudio null sink, the private PipeWire daemon and SDL's
#      dummy driver; CTest starts and stops the servers itself)
#      then the example program built against the installed package and
#      through add_subdirectory (scripts/check_consumers.sh)
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the lifecycle clock, sound system and soundwake_probe tests under ThreadSanitizer
#      (on the PulseAudio null sink and the dummy driver: SDL's PipeWire driver
#      runs in PipeWire's own libraries and plug-ins, whose locking ThreadSanitizer
#      cannot follow, and reports inside them on every play)
#   4. the Windows build: cross-built with MinGW-w64, its tests and the check
#      programs run under Wine on SDL's dummy driver (scripts/test_windows.sh,
#      which installs what it needs through scripts/setup_windows.sh)
#   5. a short run (30 s) of every fuzz target (scripts/fuzz.sh)
#
#   scripts/test.sh            all stages (set-up first)
#   scripts/test.sh --quick    stage 1 only
#   scripts/test.sh --no-setup skip the dependency check
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

setup=1 quick=0
for arg in "$@"; do
  case "$arg" in
    --no-setup) setup=0 ;;
    --quick) quick=1 ;;
    *) echo "usage: $0 [--quick] [--no-setup]" >&2; exit 2 ;;
  esac
done

[ "$setup" -eq 1 ] && bash scripts/setup.sh
jobs=$(nproc)
# Each stage line also says how long the previous stage took.
stage_start=$SECONDS stage_name=""
stage() {
  [ -n "$stage_name" ] && printf '== %s: %d s\n' "$stage_name" $((SECONDS - stage_start))
  stage_name=$* stage_start=$SECONDS
  printf '\n== %s\n' "$*"
}
trap '[ -n "$stage_name" ] && printf "== %s: %d s\n" "$stage_name" $((SECONDS - stage_start))' EXIT

stage "build (warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
stage "tests"
ctest --test-dir build --output-on-failure -j"$jobs"
stage "consumers: the installed package and add_subdirectory"
bash scripts/check_consumers.sh build
[ "$quick" -eq 1 ] && exit 0

stage "address + undefined behaviour sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=ON -DKX_SANITIZE_ADDRESS=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
stage "tests under address + undefined behaviour sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE exhaustive

stage "thread sanitizer build (lifecycle clock, sound system, soundwake_probe)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=ON -DKX_SANITIZE_THREAD=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target sound_tests sound_system_tests sound_start_up_failure_test soundwake_probe
stage "lifecycle clock, sound system and soundwake_probe under thread sanitizer"
TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'LifecycleClock|SoundSystem|soundwake_probe|audio\.pulse_server' -E '\.pipewire$'

stage "Windows: MinGW-w64 cross build, tests and check programs under Wine"
if [ "$setup" -eq 1 ]; then bash scripts/test_windows.sh; else bash scripts/test_windows.sh --no-setup; fi

stage "fuzz targets, 30 s each"
bash scripts/fuzz.sh 30
