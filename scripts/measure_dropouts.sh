#!/usr/bin/env bash
# Counts dropouts of the sound engine under CPU load and measures its latency:
# plays a tone through `kxsound play` (the engine's SoundSystem on the default
# device) into a private null sink, on PulseAudio (scripts/pulse_null_sink.sh,
# SDL's PulseAudio driver) and on PipeWire (scripts/pipewire_null_sink.sh,
# SDL's PipeWire driver), records the sink's monitor (parec, pw-record) while
# stress-ng keeps every processor busy, and counts the gaps in mid-playback;
# then the same with the server's own player of the same WAV file (paplay,
# pw-play), as a reference for what the sink, the load and the recording do
# by themselves.
#
#   scripts/measure_dropouts.sh [--build DIR] [--kxsound PATH] [--runs N]
#                               [--load N] [--players LIST] [--servers LIST]
#                               [--seconds S] [--keep DIR]
#     --build DIR     build folder with tools/kxsound/kxsound (default: build)
#     --kxsound PATH  the kxsound program to measure (default: DIR/tools/kxsound/kxsound)
#     --runs N        recordings per player and server (default: 10)
#     --load N        stress-ng CPU workers (default: one per processor; 0 = no load)
#     --players LIST  comma-separated, of kxsound, paplay (PulseAudio only) and
#                     pw-play (PipeWire only) (default: kxsound,paplay,pw-play)
#     --servers LIST  comma-separated, of pulse and pipewire (default: pulse,pipewire)
#     --server LIST   the same
#     --seconds S     length of the tone, whole seconds (default: 4)
#     --keep DIR      keep the tone, the table and every recording in DIR
#
# SDL's hints reach kxsound from the environment, e.g.
#   SDL_AUDIO_DEVICE_SAMPLE_FRAMES=1024 scripts/measure_dropouts.sh
# measures with SDL's own device buffer of 1024 sample frames, and
# LD_LIBRARY_PATH=/some/sdl/lib with another build of SDL 3.
#
# A gap is a run of at least 5 ms of digital silence (|sample| <= 2 of 32767)
# between the first and the last sound of a recording. A splice is a jump in
# the tone with no silence around it: signal missing without a gap, as when
# samples are lost (the recorder falling behind, say).
#
# Latency, for kxsound: from the sound's command to its first sample at the
# sink. A small library preloaded into kxsound holds the engine's first
# SDL_PutAudioStreamData (the sound's command) back by 0.5 s, so that the
# device has been open and running for that long, as in a game, and notes the
# time of the call; the recorder's output is stamped as it arrives. The first
# sample's time is that of the recorded block holding it, less what follows it
# in the block, so the number includes the recorder's own delay (a few ms at
# most; an upper bound). On PulseAudio the null sink's monitor sees a block
# when the sink renders it, so the sink's own latency (shown as "sink") comes
# on top; PipeWire's null sink renders one cycle at a time. Also shown: the
# server's report of the stream's buffer (PulseAudio: "Buffer Latency") or
# the latency the stream asks of the graph (PipeWire: node.latency), halfway
# through.
#
# The recordings of a server are judged once its load has stopped; then each
# run prints one line, each player a summary, and a table of the summaries
# closes. The exit status is 0 when every run was recorded,
# whatever it found, and 1 when the measurement itself failed.
set -euo pipefail
usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

build="" kxsound="" runs=10 load=$(nproc) players=kxsound,paplay,pw-play servers=pulse,pipewire seconds=4 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --kxsound) kxsound=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --servers | --server) servers=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
[ -n "$build" ] || build=$root/build
[ -n "$kxsound" ] || kxsound=$build/tools/kxsound/kxsound
has() { case ",$1," in *,"$2",*) return 0 ;; *) return 1 ;; esac; }

fail() { echo "measure_dropouts: $*" >&2; exit 1; }
tools=(python3)
has "$servers" pulse && tools+=(pulseaudio pactl parec paplay)
has "$servers" pipewire && tools+=(pipewire wireplumber pw-record pw-play pw-metadata pw-dump)
has "$players" kxsound && tools+=(cc)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ "$load" -eq 0 ] || command -v stress-ng >/dev/null || fail "stress-ng is missing (scripts/setup.sh installs it)"
has "$players" kxsound && { [ -x "$kxsound" ] || fail "no kxsound at $kxsound (build it, or give --build or --kxsound)"; }

# The interpreter itself, not a version manager's wrapper that takes most of
# a second to start it.
py=$(python3 -c 'import sys; print(sys.executable)')
work=$(mktemp -d "${TMPDIR:-/tmp}/kx-dropouts.XXXXXX")
load_pid=""
server_dir=""
stop_server() {
  [ -n "$server_dir" ] || return 0
  case "$server" in
    pulse) bash "$root/scripts/pulse_null_sink.sh" stop "$server_dir" 2>/dev/null || true ;;
    pipewire) bash "$root/scripts/pipewire_null_sink.sh" stop "$server_dir" 2>/dev/null || true ;;
  esac
  server_dir=""
}
stop_load() {
  [ -z "$load_pid" ] || { kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null || true; }
  load_pid=""
}
cleanup() {
  stop_load
  stop_server
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$work"/*.wav "$work"/*.bin "$work"/*.raw "$work"/*.times "$work"/*.mark "$work"/*.reported "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

rate=44100
# The tone: SECONDS s of 440 Hz at half scale, 16-bit mono; kxsound plays it
# from a PC table of one CAF clip packed from the same file.
"$py" - "$work/tone.wav" "$rate" "$seconds" <<'EOF'
import math, struct, sys, wave
path, rate, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
frames = b"".join(struct.pack("<h", round(16384 * math.sin(2 * math.pi * 440 * n / rate))) for n in range(seconds * rate))
with wave.open(path, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(frames)
EOF
if has "$players" kxsound; then
  "$kxsound" pack --quiet "$work/tone.wav" --table "$work/sndeff.bin" >/dev/null || fail "kxsound pack failed"
  # The command mark: the first SDL_PutAudioStreamData of the program that
  # hands over samples waits KX_MARK_DELAY_MS, then writes CLOCK_MONOTONIC's
  # nanoseconds to KX_MARK_FILE and goes on to SDL's own.
  cat >"$work/mark.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
typedef _Bool (*put_fn)(void*, const void*, int);
static atomic_int marked;
_Bool SDL_PutAudioStreamData(void* stream, const void* buf, int len) {
  static put_fn real;
  if (!real) real = (put_fn)dlsym(RTLD_NEXT, "SDL_PutAudioStreamData");
  if (len > 0 && atomic_exchange(&marked, 1) == 0) {
    const char* delay = getenv("KX_MARK_DELAY_MS");
    const char* file = getenv("KX_MARK_FILE");
    if (delay) {
      long ms = atol(delay);
      struct timespec d = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&d, NULL);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* f = file ? fopen(file, "w") : NULL;
    if (f) {
      fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(f);
    }
  }
  return real(stream, buf, len);
}
EOF
  cc -O2 -shared -fPIC -o "$work/mark.so" "$work/mark.c" -ldl || fail "could not build the command mark"
fi
# The recorder's stamps: runs the recorder, writes its output to OUT and one
# line per block read, "MONOTONIC_NS BYTES_SO_FAR", to TIMES.
cat >"$work/stamp.py" <<'EOF'
import os, signal, subprocess, sys, time
out, times, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
p = subprocess.Popen(cmd, stdout=subprocess.PIPE, bufsize=0)
signal.signal(signal.SIGTERM, lambda *_: p.terminate())
total = 0
with open(out, "wb") as o, open(times, "w") as t:
    while True:
        try:
            block = os.read(p.stdout.fileno(), 65536)
        except InterruptedError:
            continue
        if not block:
            break
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        o.write(block)
        total += len(block)
        t.write(f"{now} {total}\n")
        t.flush()
p.wait()
EOF

# analyse FILE: prints "GAPS SPLICES SIGNAL_S LIST" for one recording, where
# LIST is the gap lengths in ms, comma-separated, or "-".
analyse() {
  "$py" - "$1" "$rate" <<'EOF'
import array, math, sys
data = array.array("h")
with open(sys.argv[1], "rb") as f:
    data.frombytes(f.read())
if sys.byteorder != "little":
    data.byteswap()
rate = int(sys.argv[2])
quiet, min_gap = 2, int(0.005 * rate)
first = next((i for i, s in enumerate(data) if abs(s) > quiet), None)
if first is None:
    print("0 0 0.000 none"); sys.exit()
last = next(i for i in range(len(data) - 1, -1, -1) if abs(data[i]) > quiet)
gaps, run, silent = [], 0, bytearray(len(data))
for i in range(first, last + 1):
    if abs(data[i]) <= quiet:
        run += 1
    else:
        if run >= min_gap:
            gaps.append((i - run, run))
        run = 0
# Silence of any length (3 samples or more) is left out of the splice check:
# its edges break the tone by design.
run = 0
for i in range(first, last + 2):
    if i <= last and abs(data[i]) <= quiet:
        run += 1
        continue
    if run >= 3:
        for j in range(max(i - run - 2, 0), min(i + 2, len(data))):
            silent[j] = 1
    run = 0
# A 440 Hz tone obeys s[n+1] = 2 cos(w) s[n] - s[n-1]; a jump breaks it.
c = 2 * math.cos(2 * math.pi * 440 / rate)
amp = max(abs(s) for s in data[first:last + 1])
edge = int(0.010 * rate)
splices, last_splice = 0, -rate
for n in range(first + edge, last - edge):
    if silent[n - 1] or silent[n] or silent[n + 1]:
        continue
    if abs(data[n + 1] - c * data[n] + data[n - 1]) > 0.05 * amp and n - last_splice > edge:
        splices += 1
        last_splice = n
listing = ",".join(f"{length * 1000 / rate:.1f}" for _, length in gaps) or "-"
print(len(gaps), splices, f"{(last - first + 1) / rate:.3f}", listing)
EOF
}

# latency_ms RECORDING TIMES MARK: from the mark to the recording's first
# sound, in ms with one decimal; "-" when there is no mark.
latency_ms() {
  [ -s "$3" ] || { echo -; return; }
  "$py" - "$1" "$2" "$3" "$rate" <<'EOF'
import array, sys
data = array.array("h")
with open(sys.argv[1], "rb") as f:
    data.frombytes(f.read())
if sys.byteorder != "little":
    data.byteswap()
rate = int(sys.argv[4])
first = next((i for i, s in enumerate(data) if abs(s) > 2), None)
mark = int(open(sys.argv[3]).read().split()[0])
if first is None:
    print("-"); sys.exit()
for line in open(sys.argv[2]):
    ns, total = map(int, line.split())
    if total // 2 > first:
        at = ns - (total // 2 - first) * 1e9 / rate
        print(f"{(at - mark) / 1e6:.1f}")
        break
else:
    print("-")
EOF
}

# pulse_buffer_ms: how much the player's stream holds in the server (ms), as
# the server reports it; "?" when no such stream is there. The null sink's
# loopback (module-loopback) is a sink input too, and left out.
pulse_buffer_ms() {
  pactl list sink-inputs 2>/dev/null | awk '
    /^Sink Input #/ { client = 0 }
    /Driver: protocol-native/ { client = 1 }
    client && /Buffer Latency:/ { printf "%.1f", $3 / 1000; found = 1; exit }
    END { if (!found) printf "?" }'
}
# pulse_sink_ms: the null sink's latency as the server reports it (ms).
pulse_sink_ms() {
  pactl list sinks 2>/dev/null | awk '/^[[:space:]]*Latency:/ { printf "%.1f", $2 / 1000; found = 1; exit }
    END { if (!found) printf "?" }'
}
# pipewire_latency: the node latency the player's stream asks of the graph
# ("frames/rate"; the graph runs at the smallest asked, within its limits);
# "?" when no such stream is there.
pipewire_latency() {
  timeout 10 pw-dump 2>/dev/null | "$py" -c '
import json, sys
for o in json.load(sys.stdin):
    props = (o.get("info") or {}).get("props") or {}
    if props.get("media.class") == "Stream/Output/Audio" and props.get("node.latency"):
        print(props["node.latency"]); break
else:
    print("?")' 2>/dev/null || echo "?"
}

# The recorder runs real-time (SCHED_FIFO) where the process may, so that the
# load cannot make it lose what the sink played: a PipeWire recorder that
# misses a cycle loses it (PulseAudio's keeps it queued in the server).
realtime=()
if chrt -f 10 true 2>/dev/null; then realtime=(chrt -f 10); fi

IFS=, read -r -a player_list <<<"$players"
IFS=, read -r -a server_list <<<"$servers"
summary=()
for server in "${server_list[@]}"; do
  server_dir=$work/$server
  case "$server" in
    pulse)
      bash scripts/pulse_null_sink.sh start "$server_dir" || fail "the PulseAudio null sink did not start"
      server_env=(XDG_RUNTIME_DIR="$server_dir" SDL_AUDIO_DRIVER=pulseaudio)
      record=(parec --device=null.monitor --raw --format=s16le --rate="$rate" --channels=1 --latency-msec=5)
      ;;
    pipewire)
      bash scripts/pipewire_null_sink.sh start "$server_dir" || fail "the PipeWire null sink did not start"
      read -r -a server_env < <(bash scripts/pipewire_null_sink.sh env "$server_dir")
      server_env+=(SDL_AUDIO_DRIVER=pipewire)
      record=(pw-record --target kx_null -P '{ stream.capture.sink = true }' --rate "$rate" --channels 1 --format s16 -)
      ;;
    *) fail "unknown server $server (pulse or pipewire)" ;;
  esac
  if [ "$load" -gt 0 ]; then
    stress-ng --cpu "$load" --timeout 3600s --quiet &
    load_pid=$!
    sleep 2  # let the load settle
  fi
  echo "$server: tone ${seconds} s, 440 Hz, ${rate} Hz mono; load: ${load} stress-ng CPU workers on $(nproc) processors;" \
    "SDL_AUDIO_DEVICE_SAMPLE_FRAMES=${SDL_AUDIO_DEVICE_SAMPLE_FRAMES:-(unset)}; recorder ${realtime[*]:-not real-time}"
  # Record first, under the load; judge the recordings once it has stopped.
  recorded=()
  for player in "${player_list[@]}"; do
    case "$player:$server" in
      kxsound:*) play=(env LD_PRELOAD="$work/mark.so" KX_MARK_DELAY_MS=500 "$kxsound" play --quiet "$work/sndeff.bin" 0) ;;
      paplay:pulse) play=(paplay "$work/tone.wav") ;;
      pw-play:pipewire) play=(pw-play "$work/tone.wav") ;;
      paplay:* | pw-play:*) continue ;;
      *) fail "unknown player $player (kxsound, paplay or pw-play)" ;;
    esac
    recorded+=("$player")
    for run in $(seq 1 "$runs"); do
      base=$work/$server-$player-$run
      rm -f "$base.mark"
      env "${server_env[@]}" "${realtime[@]}" "$py" "$work/stamp.py" "$base.raw" "$base.times" "${record[@]}" &
      rec_pid=$!
      # The recorder is linked to the monitor by the server (on PipeWire by
      # WirePlumber), which under load takes a while: the player starts once
      # the recording has been running for 0.5 s.
      for _ in $(seq 1 600); do
        [ -s "$base.times" ] && break
        kill -0 "$rec_pid" 2>/dev/null || fail "$server $player run $run: the recorder stopped"
        sleep 0.05
      done
      [ -s "$base.times" ] || fail "$server $player run $run: the recorder got nothing in 30 s"
      sleep 0.5
      env "${server_env[@]}" KX_MARK_FILE="$base.mark" "${play[@]}" >/dev/null &
      play_pid=$!
      sleep 2
      case "$server" in
        pulse) reported=$(export "${server_env[@]}"; echo "stream buffer $(pulse_buffer_ms) ms, sink $(pulse_sink_ms) ms") ;;
        pipewire) reported=$(export "${server_env[@]}"; echo "stream asks $(pipewire_latency)") ;;
      esac
      echo "$reported, load $(cut -d' ' -f1 /proc/loadavg)" >"$base.reported"
      wait "$play_pid" || { kill "$rec_pid" 2>/dev/null; fail "$server $player run $run: the player failed"; }
      sleep 0.5
      kill "$rec_pid" 2>/dev/null || true
      wait "$rec_pid" 2>/dev/null || true
    done
  done
  stop_load
  stop_server
  for player in "${recorded[@]}"; do
    with_gaps=0 total_gaps=0 total_splices=0 longest=0 latencies=()
    for run in $(seq 1 "$runs"); do
      base=$work/$server-$player-$run
      read -r gaps splices signal listing < <(analyse "$base.raw")
      [ "$signal" != 0.000 ] || fail "$server $player run $run: the recording holds no sound"
      latency=$(latency_ms "$base.raw" "$base.times" "$base.mark")
      [ "$latency" = - ] || latencies+=("$latency")
      echo "$server $player run $run: $gaps gaps ($listing ms), $splices splices, signal $signal s," \
        "command to sink ${latency} ms, $(cat "$base.reported")"
      [ "$gaps" -eq 0 ] || with_gaps=$((with_gaps + 1))
      total_gaps=$((total_gaps + gaps))
      total_splices=$((total_splices + splices))
      if [ "$listing" != - ]; then
        longest=$(printf '%s\n' "$longest" "${listing//,/$'\n'}" | sort -g | tail -n1)
      fi
    done
    lat="-"
    if [ "${#latencies[@]}" -gt 0 ]; then
      lat=$(printf '%s\n' "${latencies[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f / %.1f / %.1f", v[1], v[int((NR + 1) / 2)], v[NR] }')
    fi
    echo "$server $player: $with_gaps of $runs runs with gaps; $total_gaps gaps, longest $longest ms; $total_splices splices;" \
      "command to sink (min / median / max) $lat ms"
    summary+=("| $server | $player | ${SDL_AUDIO_DEVICE_SAMPLE_FRAMES:-engine} | $with_gaps of $runs | $total_gaps | $longest | $total_splices | $lat |")
  done
done
echo
echo "| server | player | device frames | runs with gaps | gaps | longest (ms) | splices | command to sink, min / median / max (ms) |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
