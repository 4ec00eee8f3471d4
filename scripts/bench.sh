#!/usr/bin/env bash
# Builds the benchmark suite in Release and runs it. Extra arguments go to
# Google Benchmark, e.g. --benchmark_filter=Hevag.
#   scripts/bench.sh                        every benchmark, 5 repetitions, medians
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target kx_bench
build-release/bench/kx_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
