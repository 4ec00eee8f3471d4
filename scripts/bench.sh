#!/usr/bin/env bash
# Builds the benchmark suite in Release (folder build-bench), runs it with
# repetitions in random interleaving, and prints for every pair of benchmarks
# the median and the spread (min-max over repetitions) of the speed-up.
#
# Pairing convention: a benchmark named <Name>_Plain is the baseline of every
# benchmark whose name starts with <Name> (<Name>, <Name>_Fast,
# <Name>Uncompiled, ...) and has the same arguments: BM_X_Plain/2 pairs with
# BM_X/2 and BM_XUncompiled/2. The ratio is baseline time / measured time of
# the same repetition (CPU time), so above 1 means faster than the baseline.
#
#   scripts/bench.sh                              every benchmark
#   scripts/bench.sh --benchmark_filter=Hevag     extra arguments go to Google Benchmark
# KX_BENCH_REPETITIONS (default 5) sets the repetitions; the JSON results stay
# in build-bench/bench.json.
#
# Beside public peers: where a peer harness sits next to the project
# (../shared/peers, or the folder KX_BENCH_PEERS names; KX_BENCH_PEERS=off
# skips it), its run.sh builds this tree as a user installs it beside
# ozz-animation's runtime and vgmstream's HEVAG decoder and its table of
# ratios (peer time / ours, above 1 ours is faster) ends the report. Nothing of
# the peers is built into the project; their builds stay in
# build-bench/peers (PEERS_WORK), and the project is installed afresh each run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_PROBES=OFF -DKX_BUILD_FUZZ=OFF \
  -DKX_INSTALL=OFF -DKX_WERROR=OFF >/dev/null
cmake --build build-bench -j2 --target kx_bench
build-bench/bench/kx_bench --benchmark_repetitions="${KX_BENCH_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_out=build-bench/bench.json \
  --benchmark_out_format=json --benchmark_display_aggregates_only=true "$@"

python3 - build-bench/bench.json <<'EOF'
import json, statistics, sys

runs = {}  # name -> {repetition: cpu time}
rates = {}  # name -> [items per second]
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration" or "error_occurred" in b:
        continue
    runs.setdefault(b["run_name"], {})[b.get("repetition_index", 0)] = b["cpu_time"]
    if "items_per_second" in b:
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])

def split(name):
    first, sep, rest = name.partition("/")
    return first, sep + rest

pairs = []
for name in sorted(runs):
    first, rest = split(name)
    if not first.endswith("_Plain"):
        continue
    base = first[: -len("_Plain")]
    for candidate in sorted(runs):
        cand_first, cand_rest = split(candidate)
        if cand_rest == rest and cand_first.startswith(base) and not cand_first.endswith("_Plain"):
            pairs.append((candidate, name, candidate))

if not pairs:
    print("no <Name>_Plain / <Name> pairs found")
    sys.exit(0)
print()
print(f"{'pair':<34} {'median':>8} {'min':>8} {'max':>8}  reps  {'baseline':>10} {'measured':>10}")
for label, plain, fast in pairs:
    reps = sorted(set(runs[plain]) & set(runs[fast]))
    ratios = [runs[plain][r] / runs[fast][r] for r in reps if runs[fast][r] > 0]
    if not ratios:
        continue
    speeds = ""
    if plain in rates and fast in rates:  # median items per second, in millions
        speeds = f"{statistics.median(rates[plain]) / 1e6:>8.1f}M/s {statistics.median(rates[fast]) / 1e6:>8.1f}M/s"
    print(f"{label:<34} {statistics.median(ratios):>7.2f}x {min(ratios):>7.2f}x {max(ratios):>7.2f}x  {len(ratios):>4}  {speeds}")
EOF

peers=${KX_BENCH_PEERS:-../shared/peers}
if [ "$peers" != off ] && [ -f "$peers/run.sh" ]; then
  work=${PEERS_WORK:-build-bench/peers}
  rm -rf "$work/kxport-prefix"  # run.sh installs the tree only where no install is left
  echo
  echo "beside the peers ($peers/run.sh; ratio = peer time / ours, above 1 ours is faster):"
  status=0
  PEERS_WORK="$work" sh "$peers/run.sh" . >build-bench/peers.log 2>&1 || status=$?
  grep -E '^(memory [0-9]|check (pose|hevag) faults)' build-bench/peers.log || true
  sed -n '/^path /,$p' build-bench/peers.log
  [ "$status" = 0 ] || echo "the peer harness failed or its checks did not hold (status $status): see build-bench/peers.log"
fi
