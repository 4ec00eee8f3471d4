#!/usr/bin/env bash
# A private PipeWire daemon whose only sink is a null sink, with WirePlumber as
# its session manager (it links a stream to the default sink, as on a
# desktop): a real playback device on machines without sound hardware. Both
# run with their sockets, configuration and state under the folder given, talk
# to no D-Bus and no device, and are stopped by their own process ids. No
# PulseAudio server is part of it: SDL reaches it through its PipeWire driver.
#
# The sink (node "kx_null", 48 kHz stereo) drives its own graph from a timer,
# as a sound card's sink would; its monitor ports can be recorded with
# `pw-record --target kx_null`. start waits (30 s at most) until WirePlumber
# has made it the default sink.
#
#   pipewire_null_sink.sh start DIR   start a daemon under DIR (made afresh, 0700)
#   pipewire_null_sink.sh stop DIR    stop the daemon started under DIR
#   pipewire_null_sink.sh run CMD...  start under a fresh temporary DIR, run CMD
#                                     with PIPEWIRE_RUNTIME_DIR=DIR and
#                                     XDG_RUNTIME_DIR=DIR, then stop and clean up
set -euo pipefail

. "$(dirname "$0")/wait_for.sh"
# The environment every client of the daemon under DIR needs.
client_env() {
  local dir=$1
  echo PIPEWIRE_RUNTIME_DIR="$dir" XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=disabled:
}
socket_up() { [ -S "$1/pipewire-0" ]; }
# Succeeds once the default-sink metadata names the null sink.
default_is_null() {
  env $(client_env "$1") timeout 10 pw-metadata 0 default.audio.sink 2>/dev/null | grep -q '"kx_null"'
}

write_config() {
  local dir=$1
  mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/policy.lua.d" "$dir/state"
  # The daemon: the modules of Debian's default configuration less the ones
  # that reach outside (portals, X11), its two spare drivers, and the null
  # sink. Its processing thread is made real-time, as on a desktop, where the
  # process may (root, or an RLIMIT_RTPRIO); RTKit is not asked (no D-Bus),
  # and without the right it runs as it is. The quantum stays PipeWire's own
  # default (1024 frames at 48 kHz); a client asks for less with node.latency.
  cat >"$dir/pipewire.conf" <<'EOF'
context.properties = {
    link.max-buffers        = 16
    core.daemon             = true
    core.name               = pipewire-0
    default.clock.rate      = 48000
    default.clock.min-quantum = 16
    mem.allow-mlock         = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
        args = { nice.level = -11 rt.prio = 88 }
        flags = [ ifexists nofail ]
    }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Freewheel-Driver
            priority.driver = 19000
            node.group      = pipewire.freewheel
            node.freewheel  = true
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = kx_null
            node.description = "Null sink"
            media.class      = Audio/Sink
            audio.rate       = 48000
            audio.position   = [ FL FR ]
            monitor.channel-volumes = true
            object.linger    = true
            priority.driver  = 30000
            priority.session = 30000
            session.suspend-timeout-seconds = 0
        }
    }
]
context.exec = [ ]
EOF
  # WirePlumber: Debian's scripts, without its device monitors, Bluetooth and
  # real-time module; it only picks the default sink and links streams to it.
  cat >"$dir/config/wireplumber/wireplumber.conf" <<'EOF'
context.properties = {
  log.level = 2
  wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-session-manager }
]
wireplumber.components = [
  { name = libwireplumber-module-lua-scripting, type = module }
  { name = main.lua, type = config/lua }
  { name = policy.lua, type = config/lua }
]
EOF
  cat >"$dir/config/wireplumber/main.lua.d/60-kx-null-sink-only.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
EOF
}

start() {
  local dir=$1 pid
  stop "$dir" 2>/dev/null || true
  rm -rf "$dir"
  mkdir -p -m 0700 "$dir"
  chmod 0700 "$dir"
  write_config "$dir"
  # setsid: the daemons leave the caller's process group and terminal, as
  # pulseaudio --daemonize does, so that a test runner's end leaves them be.
  env $(client_env "$dir") PIPEWIRE_DEBUG=2 setsid pipewire -c "$dir/pipewire.conf" \
    </dev/null >>"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/pipewire.pid"
  if ! wait_for 30 socket_up "$dir"; then
    echo "pipewire_null_sink: the daemon did not come up under $dir (see $dir/pipewire.log)" >&2
    return 1
  fi
  env $(client_env "$dir") WIREPLUMBER_DEBUG=2 setsid wireplumber </dev/null >>"$dir/wireplumber.log" 2>&1 &
  echo $! >"$dir/wireplumber.pid"
  if ! wait_for 30 default_is_null "$dir"; then
    echo "pipewire_null_sink: WirePlumber did not make the null sink the default under $dir" \
      "(see $dir/pipewire.log and $dir/wireplumber.log)" >&2
    return 1
  fi
}

stop() {
  local dir=$1 name pid
  for name in wireplumber pipewire; do
    [ -s "$dir/$name.pid" ] || continue
    pid=$(cat "$dir/$name.pid")
    if kill "$pid" 2>/dev/null; then
      wait_for 30 process_gone "$pid" || kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$name.pid"
  done
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  env) client_env "$2" ;;
  run)
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-pipewire.XXXXXX")
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    start "$dir"
    env $(client_env "$dir") "$@"
    ;;
  *) echo "usage: $0 start DIR | stop DIR | env DIR | run CMD..." >&2; exit 2 ;;
esac
