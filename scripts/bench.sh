#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), makes the fixture
# databases (cached in build/bench/fixtures, per day), runs every benchmark
# and prints one table: figure, ours, floor, ratio.
#   scripts/bench.sh           1,000, 10,000 and 100,000 contacts, repeated
#   scripts/bench.sh --quick   1,000 contacts, once: checks that everything builds and runs
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [[ "${1:-}" == "--quick" ]]; then quick=1; fi

scripts/install-deps.sh test

build=build/bench
cmake -S native -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRM_BUILD_BENCH=ON -DCRM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null

results="$build/results"
rm -rf "$results"
mkdir -p "$results"

if ((quick)); then
  store_args=(--sizes=1000 --benchmark_min_time=0.01)
else
  store_args=(--sizes=1000,10000,100000 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
fi
echo "store benchmarks..." >&2
"$build/bench/crm-store-bench" --cache="$build/fixtures" "${store_args[@]}" \
  --benchmark_out="$results/store.json" --benchmark_out_format=json >"$results/store.txt"

python3 native/bench/report.py "$results"/*.json
