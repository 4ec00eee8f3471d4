#!/usr/bin/env bash
# A private PulseAudio server whose only sink is a null sink: a real playback
# device on machines without sound hardware. It is reachable only through the
# socket under the runtime folder given, and stopped by its own process id.
#
# The null sink renders ahead by as much as its clients allow: idle, in blocks
# of 2 s, so a stream bound to it waits up to 2 s before it is first consumed.
# A loopback of a silent null source into the sink asks for 20 ms and keeps the
# sink's blocks that short for as long as the server runs; start waits (30 s
# at most) until the sink reports a latency below 100 ms.
#
#   pulse_null_sink.sh start DIR   start a server under DIR (made afresh, 0700)
#   pulse_null_sink.sh stop DIR    stop the server started under DIR
#   pulse_null_sink.sh run CMD...  start under a fresh temporary DIR, run CMD
#                                  with XDG_RUNTIME_DIR=DIR, then stop and clean up
set -euo pipefail

. "$(dirname "$0")/wait_for.sh"
server_up() { [ -S "$1/pulse/native" ] && [ -s "$1/pulse/pid" ]; }
# Sets latency to the null sink's reported latency ("Latency: N usec,
# configured M usec"); succeeds when it is below 100 ms.
sink_is_short() {
  latency=$(XDG_RUNTIME_DIR=$1 pactl list sinks 2>/dev/null | awk '/^[[:space:]]*Latency:/ { print $2; exit }')
  [ -n "$latency" ] && [ "$latency" -lt 100000 ]
}

start() {
  local dir=$1
  stop "$dir" 2>/dev/null || true
  rm -rf "$dir"
  mkdir -p -m 0700 "$dir"
  chmod 0700 "$dir"
  # HOME inside DIR keeps the server's cookie and state out of the user's own.
  XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_STATE_PATH=$dir/state \
    pulseaudio --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes --system=no -n \
      --load=module-null-sink --load="module-native-protocol-unix auth-anonymous=1" \
      --load="module-null-source source_name=kx_silence" \
      --load="module-loopback source=kx_silence sink=null latency_msec=20" \
      --log-target=file:"$dir/server.log" 2>>"$dir/start.log" || {
        echo "pulse_null_sink: could not start pulseaudio; see $dir/start.log and $dir/server.log" >&2
        return 1
      }
  if ! wait_for 30 server_up "$dir"; then
    echo "pulse_null_sink: the server did not come up under $dir" >&2
    return 1
  fi
  # The sink's first block was rendered idle, 2 s long; a suspend and resume
  # starts it afresh at the loopback's latency instead of waiting that out.
  XDG_RUNTIME_DIR=$dir pactl suspend-sink null 1 >/dev/null 2>&1 || true
  XDG_RUNTIME_DIR=$dir pactl suspend-sink null 0 >/dev/null 2>&1 || true
  latency=""
  if wait_for 30 sink_is_short "$dir"; then return 0; fi
  # Still a working device, only a slow one: the tests wait on conditions.
  echo "pulse_null_sink: warning: the null sink kept a latency of ${latency:-?} us (see $dir/server.log)" >&2
  return 0
}

stop() {
  local dir=$1 pid
  [ -s "$dir/pulse/pid" ] || return 0
  pid=$(cat "$dir/pulse/pid")
  if kill "$pid" 2>/dev/null; then
    wait_for 30 process_gone "$pid" || true
  fi
  rm -f "$dir/pulse/pid"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  run)
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-pulse.XXXXXX")
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    start "$dir"
    XDG_RUNTIME_DIR=$dir "$@"
    ;;
  *) echo "usage: $0 start DIR | stop DIR | run CMD..." >&2; exit 2 ;;
esac
