#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined-behaviour
# sanitizers) and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   default: 30 seconds, every target
#
# KX_FUZZ_SKIP_BUILD=1 runs what build-fuzz already holds (for runs side by side).
#
# Each target starts from the corpus that fuzz/make_corpus writes and keeps
# what it learns in build-fuzz/corpus-live/<target>. The readers of whole files
# get inputs of up to 1 MiB, and every run has a memory ceiling, so that a
# small input that makes a load take far more memory than it holds is a
# finding like a crash. An input that crashes a target or breaks a ceiling is
# written to build-fuzz/crashes/<target>/ and the script fails; keep such an
# input in fuzz/regressions/<target>/ so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(caf sound_table sblk hevag voice_banks at9_file voice_play channel pose compiled_pose clip_player atrac9)

if [ "${KX_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ_LIBFUZZER=ON -DKX_BUILD_PROBES=OFF -DKX_INSTALL=OFF \
    -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF -DKX_WERROR=ON >/dev/null
  cmake --build build-fuzz -j2
  rm -rf build-fuzz/corpus-start
  build-fuzz/fuzz/make_corpus build-fuzz/corpus-start
fi

# Largest input per target: whole table, bank and voice container files.
max_len() {
  case "$1" in
    sound_table | sblk | voice_banks | caf | at9_file | voice_play) echo 1048576 ;;
    *) echo 65536 ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  live=build-fuzz/corpus-live/$target
  crashes=build-fuzz/crashes/$target
  mkdir -p "$live" "$crashes"
  regressions=()
  [ -d "fuzz/regressions/$target" ] && regressions=("fuzz/regressions/$target")
  echo "== fuzz_$target for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -max_len="$(max_len "$target")" \
       -rss_limit_mb=2048 -malloc_limit_mb=256 -artifact_prefix="$crashes/" -print_final_stats=1 \
       "$live" build-fuzz/corpus-start/"$target" "${regressions[@]}" >"build-fuzz/$target.log" 2>&1; then
    echo "fuzz_$target FAILED; see build-fuzz/$target.log and $crashes/"
    tail -n 30 "build-fuzz/$target.log"
    status=1
  else
    grep -E 'DONE|stat::number_of_executed_units' "build-fuzz/$target.log" | tail -n 2
  fi
done
exit "$status"
