#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), makes the fixture
# databases (cached in build/bench/fixtures, one set per day), runs every
# benchmark and prints one table: figure, ours, floor, ratio, target.
#   scripts/bench.sh           1,000, 5,000, 10,000 and 100,000 contacts, three full runs
#   scripts/bench.sh --quick   1,000 contacts, one run: checks that everything builds and runs
# The first sync of an address book (Radicale on loopback) is measured at
# 10,000 cards, or 500 with --quick.
# The figures are ratios measured side by side; each is the median of the
# runs, with its spread across them. Absolute times depend on the machine
# (the bare window's start-up, in the table, says how fast this one is) and
# on whatever else it is doing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

quick=0
if [[ "${1:-}" == "--quick" ]]; then quick=1; fi

scripts/install-deps.sh test

build=build/bench
cmake -S native -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRM_BUILD_BENCH=ON -DCRM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null

# The window benchmarks need a display: Xvfb unless one is given.
use_display

results="$build/results"
rm -rf "$results"
mkdir -p "$results"
fixtures="$build/fixtures"
python=/usr/bin/python3 # Debian's, with python3-selenium
# startup.py and page_bench.py import the helpers they share with the end-to-end tests
# (support.py) and the facts the build read from the native tables (crm_contract.py).
export PYTHONPATH="$PWD/native/tests/support:$PWD/$build/contract" PYTHONDONTWRITEBYTECODE=1
session=(dbus-run-session --)

if ((quick)); then
  sizes=1000 runs=1 store_args=(--benchmark_min_time=0.01)
else
  sizes=1000,5000,10000,100000 runs=10
  store_args=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
fi
declare -A fixture
while read -r size dir; do fixture[$size]=$dir; done < <("$build/bench/crm-store-bench" --fixtures-only --cache="$fixtures" --sizes="$sizes")

# One full run into the folder $1.
run_all() {
  local out=$1 store_sizes import_sizes import_runs sync_cards start_fixtures pages page size figures page_args
  mkdir -p "$out"
  echo "store commands..." >&2
  store_sizes=1000
  if ((!quick)); then store_sizes=1000,10000,100000; fi
  "$build/bench/crm-store-bench" --cache="$fixtures" --sizes="$store_sizes" "${store_args[@]}" \
    --benchmark_out="$out/1-store.json" --benchmark_out_format=json >"$out/store.txt"
  # The windowed list also at the page's size.
  if ((!quick)); then
    "$build/bench/crm-store-bench" --cache="$fixtures" --sizes=5000 --benchmark_filter=list_window "${store_args[@]}" \
      --benchmark_out="$out/1-store-window.json" --benchmark_out_format=json >"$out/store-window.txt"
  fi

  echo "import, backup and restore..." >&2
  import_sizes=1000 import_runs=1
  if ((!quick)); then import_sizes=1000,100000 import_runs=5; fi
  "$build/bench/crm-import-bench" --cache="$fixtures" --sizes="$import_sizes" --runs="$import_runs" \
    --out="$out/4-import.json"

  echo "first sync of an address book..." >&2
  sync_cards=500
  if ((!quick)); then sync_cards=10000; fi
  "$build/bench/crm-sync-bench" --cards="$sync_cards" --cache="$fixtures" --out="$out/5-sync.json"

  echo "start-up and memory..." >&2
  start_fixtures=(--fixture "1000=${fixture[1000]}")
  if ((!quick)); then start_fixtures+=(--fixture "100000=${fixture[100000]}"); fi
  # Each program runs as a D-Bus application: a session bus of its own, so none
  # is started on the display's behalf (and left behind) by each start.
  "${session[@]}" "$python" native/bench/startup.py --build "$build" "${start_fixtures[@]}" --runs "$runs" --out "$out/2-startup.json"

  echo "the page..." >&2
  # SIZE FIGURES: every figure at the page size; the Contacts tab and the
  # keystroke also at 100,000 contacts, the save at 10,000.
  if ((quick)); then
    pages=("1000 keystroke,tab,today,init,bridge,save")
  else
    pages=("5000 keystroke,tab,today,init,bridge" "100000 keystroke,tab" "10000 save")
  fi
  for page in "${pages[@]}"; do
    read -r size figures <<<"$page"
    page_args=(--build "$build" --fixture "${fixture[$size]}" --size "$size" --figures "$figures"
               --out "$out/3-page-$size.json")
    if ((quick)); then page_args+=(--quick); fi
    "${session[@]}" "$python" native/bench/page_bench.py "${page_args[@]}"
  done
}

full_runs=3
if ((quick)); then full_runs=1; fi
for ((run = 1; run <= full_runs; run++)); do
  echo "run $run of $full_runs" >&2
  run_all "$results/run-$run"
done

"$python" native/bench/report.py "$results"/run-*/[0-9]-*.json
