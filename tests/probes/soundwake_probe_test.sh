#!/usr/bin/env bash
# soundwake_probe_test.sh PROGRAM EXPECTED_LINE_FILE MODE
#   MODE=play:    the probe prints the expected line, exits 0, leaves nothing behind
#   MODE=nodevice: with no usable audio driver it prints nothing, exits 1, and
#                  leaves its private folder with the 46216-byte table behind
# Runs with TMPDIR set to a fresh folder so that what the probe leaves is visible.
set -u
program=$1 expected=$2 mode=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/stdout
mkdir "$tmp/t"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

if [ "$mode" = play ]; then
  TMPDIR=$tmp/t "$program" >"$out"
  status=$?
  [ "$status" -eq 0 ] || problem "exit status: expected 0, actual $status"
  cmp -s "$expected" "$out" || problem "output: expected '$(cat "$expected")', actual '$(cat "$out")'"
  left=$(ls -A "$tmp/t")
  [ -z "$left" ] || problem "left in the temporary folder: $left"
else
  TMPDIR=$tmp/t SDL_AUDIO_DRIVER=no-such-driver "$program" >"$out" 2>/dev/null
  status=$?
  [ "$status" -eq 1 ] || problem "exit status: expected 1, actual $status"
  [ ! -s "$out" ] || problem "expected no output, got '$(cat "$out")'"
  folder=$(find "$tmp/t" -mindepth 1 -maxdepth 1 -name 'kx-audio-lifecycle-*' -type d)
  [ -n "$folder" ] || problem "no kx-audio-lifecycle-* folder left behind"
  if [ -n "$folder" ]; then
    case "$(basename "$folder")" in
      kx-audio-lifecycle-[1-9]*) ;;
      *) problem "folder name: $(basename "$folder")" ;;
    esac
    mode_bits=$(stat -c %a "$folder")
    [ "$mode_bits" = 700 ] || problem "folder mode: expected 700, actual $mode_bits"
    table=$folder/sndeff.bin
    size=$(stat -c %s "$table")
    [ "$size" -eq 46216 ] || problem "table size: expected 46216, actual $size"
    head16=$(od -An -tx1 -N16 "$table" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [ "$head16" = "00 08 00 00 88 ac 00 00 00 00 00 00 00 00 00 00" ] || problem "first 16 bytes: $head16"
    caf=$(od -An -tx1 -j2048 -N68 "$table" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    want="63 61 66 66 00 01 00 00 64 65 73 63 00 00 00 00 00 00 00 20 40 d5 88 80 00 00 00 00 6c 70 63 6d 00 00 00 02 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 10 64 61 74 61 00 00 00 00 00 00 ac 48 00 00 00 00"
    [ "$caf" = "$want" ] || problem "CAF header at 2048: $caf"
  fi
fi
exit "$fail"
