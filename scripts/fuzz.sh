#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined-behaviour
# sanitizers) and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   default: 30 seconds, every target
#
# Each target starts from the corpus that fuzz/make_corpus writes and keeps
# what it learns in build-fuzz/corpus-live/<target>. An input that crashes a
# target is written to build-fuzz/crashes/<target>/ and the script fails; keep
# such an input in fuzz/regressions/<target>/ so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(caf sound_table sblk hevag voice_banks channel pose clip_player atrac9)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ_LIBFUZZER=ON -DKX_BUILD_PROBES=OFF -DKX_INSTALL=OFF \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF -DKX_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
rm -rf build-fuzz/corpus-start
build-fuzz/fuzz/make_corpus build-fuzz/corpus-start

status=0
for target in "${targets[@]}"; do
  live=build-fuzz/corpus-live/$target
  crashes=build-fuzz/crashes/$target
  mkdir -p "$live" "$crashes"
  regressions=()
  [ -d "fuzz/regressions/$target" ] && regressions=("fuzz/regressions/$target")
  echo "== fuzz_$target for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
       -artifact_prefix="$crashes/" -print_final_stats=1 "$live" build-fuzz/corpus-start/"$target" \
       "${regressions[@]}" >"build-fuzz/$target.log" 2>&1; then
    echo "fuzz_$target FAILED; see build-fuzz/$target.log and $crashes/"
    tail -n 30 "build-fuzz/$target.log"
    status=1
  else
    grep -E 'DONE|stat::number_of_executed_units' "build-fuzz/$target.log" | tail -n 2
  fi
done
exit "$status"
