#!/usr/bin/env bash
# Builds what is needed and runs the three check programs. When no audio
# server is reachable, soundwake_probe runs against a private PulseAudio
# server with a null sink, started for it and stopped afterwards.
# The build folder is build-probes, apart from scripts/test.sh's build: the
# libraries and the three programs only, no tests, benchmarks, fuzz drivers or
# tools, so that a first run does not wait for the whole suite to compile.
set -uo pipefail
cd "$(dirname "$0")/.."

build=build-probes
bash scripts/setup.sh || exit 1
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_PROBES=ON -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_BENCH=OFF -DKX_BUILD_FUZZ=OFF -DKX_BUILD_TOOLS=OFF >/dev/null \
  && cmake --build "$build" -j"$(nproc)" >/dev/null || {
  echo "run_probes: the build failed; run 'cmake --build $build' to see why" >&2
  exit 1
}

failed=0
run() {
  local name=$1
  shift
  if [ ! -x "$build/probes/$name" ]; then
    echo "$name: not built in this tree"
    failed=1
    return
  fi
  "$@" "$build/probes/$name" 2>/dev/null || { echo "$name: exit status $?"; failed=1; }
}

run approach_probe
run poseblend_probe
if [ -n "${SDL_AUDIO_DRIVER:-}" ] || pactl info >/dev/null 2>&1; then
  run soundwake_probe
else
  run soundwake_probe bash scripts/pulse_null_sink.sh run env SDL_AUDIO_DRIVER=pulseaudio
fi
exit "$failed"
