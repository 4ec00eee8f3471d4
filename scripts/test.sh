#!/usr/bin/env bash
# Builds what is needed and runs the whole test suite: the normal build with
# warnings as errors, every test under both the private PulseAudio null sink
# and SDL's dummy audio driver (CTest starts and stops the server itself).
#
#   scripts/test.sh            set-up, build, tests
#   scripts/test.sh --no-setup skip the dependency check (it only checks when all is there)
set -euo pipefail
cd "$(dirname "$0")/.."

setup=1
for arg in "$@"; do
  case "$arg" in
    --no-setup) setup=0 ;;
    *) echo "usage: $0 [--no-setup]" >&2; exit 2 ;;
  esac
done

[ "$setup" -eq 1 ] && bash scripts/setup.sh
jobs=$(nproc)

echo "== build (warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"
