#!/usr/bin/env bash
# Measures voices as a listener hears them: plays an AT9 voice through the
# engine (the test program voice_sink_player) into the project's private
# PulseAudio null sink, records the sink's monitor with parec and judges the
# recording against libavcodec's decoding of the clip.
#
#   scripts/measure_voices.sh [--build DIR] [--runs N] [--scenarios LIST] [--keep DIR]
#     --build DIR       build folder holding tests/sound/voice_sink_player (default: build)
#     --runs N          recordings per scenario (default: 3)
#     --scenarios LIST  comma-separated, of stalls, steady, stop and cutoff (default: all)
#     --keep DIR        keep every recording and reference in DIR
#
# Scenarios (voice_sink_player): "stalls", an 8 s voice while the game thread
# stops calling update for 0.3 s, 1 s and 2 s; "steady", the same voice with
# update every 10 ms, as a control for what the sink, the load and SDL's
# device thread do by themselves; "stop", stopVoice() after 1.5 s; "cutoff",
# a new voice (silence) after 1.5 s.
#
# For stalls and steady each run prints the gaps (runs of at least 5 ms of digital
# silence, |sample| <= 2, between the first and the last sound: length in ms
# and where, in seconds from the first sound; and how many silences of 1 to
# 5 ms), and whether, the gaps left out,
# the sounding samples match the reference (the largest difference, in steps
# of the 16-bit scale, after aligning the first sound). For stop and cutoff it
# prints the step from the last sound into silence, the largest sample step
# over the last 1 ms and the last 5 ms of sound (the length of the end fade),
# the clip's typical step (the median over what was heard) and its largest,
# and how much of the voice was heard beyond what the device had taken when
# the call came (voiceSeconds then): the end fade and what SDL had queued. The exit status is 0 when every run was recorded,
# whatever it found, and 1 when the measurement itself failed.
set -euo pipefail
usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

build="" runs=3 keep="" scenarios=stalls,steady,stop,cutoff
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --scenarios) scenarios=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
[ -n "$build" ] || build=$root/build
player=$build/tests/sound/voice_sink_player

fail() { echo "measure_voices: $*" >&2; exit 1; }
for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -x "$player" ] || fail "no voice_sink_player at $player (build it, or give --build)"

work=$(mktemp -d "${TMPDIR:-/tmp}/kx-voices.XXXXXX")
pulse=$work/pulse
cleanup() {
  bash "$root/scripts/pulse_null_sink.sh" stop "$pulse" 2>/dev/null || true
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$work"/*.raw "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

bash scripts/pulse_null_sink.sh start "$pulse" || fail "the null sink did not start"
export XDG_RUNTIME_DIR=$pulse
export SDL_AUDIO_DRIVER=pulseaudio

# analyse SCENARIO RECORDING REFERENCE RATE CHANNELS: one line of findings.
analyse() {
  python3 - "$@" <<'EOF'
import array, sys
scenario, recording, reference, rate, channels = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
taken = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
def load(path):
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data
rec, ref = load(recording), load(reference)
quiet = 2
loud = [i for i in range(0, len(rec), channels) if any(abs(rec[i + c]) > quiet for c in range(channels))]
if not loud:
    print("no sound recorded"); sys.exit()
first, last = loud[0], loud[-1] + channels  # sample indexes, frame-aligned
frames = [rec[i:i + channels] for i in range(first, last, channels)]
if scenario in ("stalls", "steady"):
    # The comparison leaves the gaps out: a late device delays samples, it
    # does not lose them.
    gaps, run, heard, shorter = [], 0, [], 0
    for k, f in enumerate(frames):
        if all(abs(s) <= quiet for s in f):
            run += 1
            continue
        if run >= 0.005 * rate:
            gaps.append(f"{run * 1000.0 / rate:.1f} at {(k - run) / rate:.2f} s")
        else:
            shorter += 1 if run >= 0.001 * rate else 0
            heard.extend(s for g in frames[k - run:k] for s in g)
        heard.extend(f)
        run = 0
    ref_loud = next(i for i in range(0, len(ref), channels) if any(abs(ref[i + c]) > quiet for c in range(channels)))
    want = ref[ref_loud:]
    n = min(len(heard), len(want))
    worst = max(abs(heard[i] - want[i]) for i in range(n)) if n else -1
    listing = ", ".join(gaps) or "-"
    print(f"{len(gaps)} gaps ({listing}), {shorter} silences of 1 to 5 ms; heard {len(heard) // channels / rate:.3f} s besides them, of"
          f" {(len(ref) - ref_loud) // channels / rate:.3f} s; largest difference from the reference {worst}")
else:
    steps = [abs(frames[k][c] - frames[k - 1][c]) for k in range(1, len(frames)) for c in range(channels)]
    typical = sorted(steps)[len(steps) // 2]
    into = max(abs(s) for s in frames[-1])
    def over(ms):
        return max(steps[-int(ms * rate / 1000) * channels:] + [into])
    print(f"step into silence {into}, largest step over the last 1 ms {over(1)} and 5 ms {over(5)};"
          f" typical step {typical} (x2 = {2 * typical}), the clip's largest {max(steps)};"
          f" last samples {' '.join(str(f[0]) for f in frames[-4:])} -> 0;"
          f" heard {((last - first) // channels / rate - taken) * 1000:.1f} ms beyond what the device had taken at the call")
EOF
}

# The player makes its clip at the device's rate and channel count, which
# SDL takes from the sink; the recording is made the same.
# (pactl's short listing: index, name, driver, "s16le 2ch 44100Hz", state.)
read -r channels rate < <(pactl list short sinks | awk -F'\t' '$2 == "null" { split($4, f, " "); print f[2] + 0, f[3] + 0; exit }')
[ -n "${rate:-}" ] && [ "$rate" -gt 0 ] || fail "the null sink's channel count and rate are unknown"

IFS=, read -r -a scenario_list <<<"$scenarios"
for scenario in "${scenario_list[@]}"; do
  case "$scenario" in stalls | steady | stop | cutoff) ;; *) fail "unknown scenario $scenario" ;; esac
  for run in $(seq 1 "$runs"); do
    rec=$work/$scenario-$run.raw
    parec --device=null.monitor --raw --format=s16le --rate="$rate" --channels="$channels" >"$rec" &
    rec_pid=$!
    sleep 0.5
    "$player" "$scenario" "$work" >"$work/player.out" || { kill "$rec_pid" 2>/dev/null; fail "$scenario run $run: the player failed"; }
    sleep 0.5
    kill "$rec_pid" 2>/dev/null || true
    wait "$rec_pid" 2>/dev/null || true
    [ "$(head -n1 "$work/player.out")" = "rate $rate channels $channels" ] ||
      fail "$scenario run $run: the player's device is not the sink's $rate Hz, $channels channels: $(head -n1 "$work/player.out")"
    cp "$work/reference.raw" "$work/$scenario-$run-reference.raw"
    taken=$(awk '$1 == "taken" { print $2 }' "$work/player.out")
    echo "$scenario run $run: $(analyse "$scenario" "$rec" "$work/reference.raw" "$rate" "$channels" $taken), load $(cut -d' ' -f1 /proc/loadavg)"
  done
done
