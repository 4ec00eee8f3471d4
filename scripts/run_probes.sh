#!/usr/bin/env bash
# Builds what is needed and runs the three check programs. When no audio
# server is reachable, soundwake_probe runs against a private PulseAudio
# server with a null sink, started for it and stopped afterwards.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j"$(nproc)" >/dev/null || {
  echo "run_probes: the build failed; run 'cmake --build build' to see why" >&2
  exit 1
}

failed=0
run() {
  local name=$1
  shift
  if [ ! -x "build/probes/$name" ]; then
    echo "$name: not built in this tree"
    failed=1
    return
  fi
  "$@" "build/probes/$name" 2>/dev/null || { echo "$name: exit status $?"; failed=1; }
}

run approach_probe
run poseblend_probe
if [ -n "${SDL_AUDIO_DRIVER:-}" ] || pactl info >/dev/null 2>&1; then
  run soundwake_probe
else
  run soundwake_probe bash scripts/pulse_null_sink.sh run env SDL_AUDIO_DRIVER=pulseaudio
fi
exit "$failed"
