#!/usr/bin/env bash
# Runs a built test suite several times in a row while stress-ng keeps every
# processor busy, and stops at the first failing run. The tests that wait on a
# device, a thread or the clock must hold on a loaded machine.
#
#   scripts/stress_tests.sh [BUILD_DIR [RUNS]]   default: build, 10
# The exhaustive trigonometry check is left out: it waits on nothing, so load
# only makes it slower.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
command -v stress-ng >/dev/null || { echo "stress_tests: stress-ng is missing (scripts/setup.sh installs it)" >&2; exit 1; }
stress-ng --cpu "$(nproc)" --timeout 3600s --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
for run in $(seq 1 "$runs"); do
  start=$SECONDS
  log="$build/stress-run-$run.log"
  if ! ctest --test-dir "$build" -j"$(nproc)" -LE exhaustive --output-on-failure >"$log" 2>&1; then
    echo "run $run: FAILED after $((SECONDS - start)) s; see $log"
    exit 1
  fi
  echo "run $run: $(grep -E 'tests passed' "$log") in $((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg)"
done
