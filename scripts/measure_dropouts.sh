#!/usr/bin/env bash
# Counts dropouts of the sound engine under CPU load: plays a 3 s tone through
# `kxsound play` (the engine's SoundSystem on the default device) into the
# project's private PulseAudio null sink, records the sink's monitor with
# parec while stress-ng keeps every processor busy, and counts the gaps in
# mid-playback; then the same with paplay of the same WAV file, as a
# reference for what the sink, the load and the recording do by themselves.
#
#   scripts/measure_dropouts.sh [--build DIR] [--kxsound PATH] [--runs N]
#                               [--load N] [--players LIST] [--keep DIR]
#     --build DIR     build folder with tools/kxsound/kxsound (default: build)
#     --kxsound PATH  the kxsound program to measure (default: DIR/tools/kxsound/kxsound)
#     --runs N        recordings per player (default: 10)
#     --load N        stress-ng CPU workers (default: one per processor; 0 = no load)
#     --players LIST  comma-separated, of kxsound and paplay (default: kxsound,paplay)
#     --keep DIR      keep the tone, the table and every recording in DIR
#
# SDL's hints reach kxsound from the environment, e.g.
#   SDL_AUDIO_DEVICE_SAMPLE_FRAMES=1024 scripts/measure_dropouts.sh
# measures with SDL's own device buffer of 1024 sample frames.
#
# A gap is a run of at least 5 ms of digital silence (|sample| <= 2 of 32767)
# between the first and the last sound of a recording. A splice is a jump in
# the tone with no silence around it: signal missing without a gap, as when
# samples are lost (the recorder falling behind, say). Each run prints one
# line; each player a summary. The exit status is 0 when every run was
# recorded, whatever it found, and 1 when the measurement itself failed.
set -euo pipefail
usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

build="" kxsound="" runs=10 load=$(nproc) players=kxsound,paplay keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --kxsound) kxsound=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
[ -n "$build" ] || build=$root/build
[ -n "$kxsound" ] || kxsound=$build/tools/kxsound/kxsound

fail() { echo "measure_dropouts: $*" >&2; exit 1; }
for tool in pulseaudio pactl parec paplay python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ "$load" -eq 0 ] || command -v stress-ng >/dev/null || fail "stress-ng is missing (scripts/setup.sh installs it)"
case ",$players," in *,kxsound,*) [ -x "$kxsound" ] || fail "no kxsound at $kxsound (build it, or give --build or --kxsound)" ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/kx-dropouts.XXXXXX")
pulse=$work/pulse
load_pid=""
cleanup() {
  [ -z "$load_pid" ] || { kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null || true; }
  bash "$root/scripts/pulse_null_sink.sh" stop "$pulse" 2>/dev/null || true
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$work"/*.wav "$work"/*.bin "$work"/*.raw "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

rate=44100
# The tone: 3 s of 440 Hz at half scale, 16-bit mono; kxsound plays it from a
# PC table of one CAF clip packed from the same file.
python3 - "$work/tone.wav" "$rate" <<'EOF'
import math, struct, sys, wave
path, rate = sys.argv[1], int(sys.argv[2])
frames = b"".join(struct.pack("<h", round(16384 * math.sin(2 * math.pi * 440 * n / rate))) for n in range(3 * rate))
with wave.open(path, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(frames)
EOF
case ",$players," in *,kxsound,*)
  "$kxsound" pack --quiet "$work/tone.wav" --table "$work/sndeff.bin" >/dev/null || fail "kxsound pack failed" ;;
esac

bash scripts/pulse_null_sink.sh start "$pulse" || fail "the null sink did not start"
export XDG_RUNTIME_DIR=$pulse
export SDL_AUDIO_DRIVER=pulseaudio
if [ "$load" -gt 0 ]; then
  stress-ng --cpu "$load" --timeout 3600s --quiet &
  load_pid=$!
  sleep 2  # let the load settle
fi
echo "tone 3 s, 440 Hz, ${rate} Hz mono; load: ${load} stress-ng CPU workers on $(nproc) processors;" \
  "SDL_AUDIO_DEVICE_SAMPLE_FRAMES=${SDL_AUDIO_DEVICE_SAMPLE_FRAMES:-(unset)}"

# analyse FILE: prints "GAPS SPLICES SIGNAL_S LIST" for one recording, where
# LIST is the gap lengths in ms, comma-separated, or "-".
analyse() {
  python3 - "$1" "$rate" <<'EOF'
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

# buffer_ms: how much the player's stream holds in the server (ms), as the
# server reports it halfway through; "?" when no such stream is there. The
# null sink's loopback (module-loopback) is a sink input too, and left out.
buffer_ms() {
  pactl list sink-inputs 2>/dev/null | awk '
    /^Sink Input #/ { client = 0 }
    /Driver: protocol-native/ { client = 1 }
    client && /Buffer Latency:/ { printf "%.1f", $3 / 1000; found = 1; exit }
    END { if (!found) printf "?" }'
}

IFS=, read -r -a player_list <<<"$players"
for player in "${player_list[@]}"; do
  case "$player" in
    kxsound) play=("$kxsound" play --quiet "$work/sndeff.bin" 0) ;;
    paplay) play=(paplay "$work/tone.wav") ;;
    *) fail "unknown player $player (kxsound or paplay)" ;;
  esac
  with_gaps=0 total_gaps=0 total_splices=0 longest=0
  for run in $(seq 1 "$runs"); do
    rec=$work/$player-$run.raw
    parec --device=null.monitor --raw --format=s16le --rate="$rate" --channels=1 >"$rec" &
    rec_pid=$!
    sleep 0.5
    "${play[@]}" >/dev/null &
    play_pid=$!
    sleep 1.5
    buffer=$(buffer_ms)
    wait "$play_pid" || { kill "$rec_pid" 2>/dev/null; fail "$player run $run: the player failed"; }
    sleep 0.5
    kill "$rec_pid" 2>/dev/null || true
    wait "$rec_pid" 2>/dev/null || true
    read -r gaps splices signal listing < <(analyse "$rec")
    [ "$signal" != 0.000 ] || fail "$player run $run: the recording holds no sound"
    echo "$player run $run: $gaps gaps ($listing ms), $splices splices, signal $signal s," \
      "stream buffer $buffer ms, load $(cut -d' ' -f1 /proc/loadavg)"
    [ "$gaps" -eq 0 ] || with_gaps=$((with_gaps + 1))
    total_gaps=$((total_gaps + gaps))
    total_splices=$((total_splices + splices))
    if [ "$listing" != - ]; then
      longest=$(printf '%s\n' "$longest" "${listing//,/$'\n'}" | sort -g | tail -n1)
    fi
  done
  echo "$player: $with_gaps of $runs runs with gaps; $total_gaps gaps, longest $longest ms; $total_splices splices"
done
