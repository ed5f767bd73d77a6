#!/usr/bin/env bash
# The start-up, memory and page targets of two builds side by side in one
# run: start-up and memory at 1,000 and 100,000 contacts, the keystroke and
# the Contacts tab at 5,000 and 100,000, the save at 10,000. Three rounds,
# the two builds taking turns in each, then one table per build (report.py:
# the median of the rounds with its spread).
#   scripts/bench-targets.sh BEFORE_BUILD AFTER_BUILD [RUNS]
# Each build is made as scripts/bench.sh makes build/bench, e.g. for main:
#   git worktree add /tmp/before main && cmake -S /tmp/before/native -B build/bench-before -G Ninja \
#     -DCMAKE_BUILD_TYPE=Release -DCRM_BUILD_BENCH=ON -DCRM_BUILD_TESTS=OFF && cmake --build build/bench-before
# RUNS: starts of each program per fixture and round (startup.py --runs), 5 unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

before=$1 after=$2 runs=${3:-5}
use_display
results=build/bench-targets
rm -rf "$results"
python=/usr/bin/python3
export PYTHONPATH="$PWD/native/tests/support:$PWD/$after/contract" PYTHONDONTWRITEBYTECODE=1
session=(dbus-run-session --)
declare -A fixture
while read -r size dir; do fixture[$size]=$dir; done < <("$after/bench/crm-store-bench" --fixtures-only \
  --cache=build/bench/fixtures --sizes=1000,5000,10000,100000)

for round in 1 2 3; do
  for side in before after; do
    build=${!side}
    out="$results/$side/run-$round"
    mkdir -p "$out"
    echo "round $round, $side ($build), load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/load.txt" >&2
    "${session[@]}" "$python" native/bench/startup.py --build "$build" --fixture "1000=${fixture[1000]}" \
      --fixture "100000=${fixture[100000]}" --runs "$runs" --out "$out/2-startup.json"
    for page in "5000 keystroke,tab" "100000 keystroke,tab" "10000 save"; do
      read -r size figures <<<"$page"
      "${session[@]}" "$python" native/bench/page_bench.py --build "$build" --fixture "${fixture[$size]}" \
        --size "$size" --figures "$figures" --out "$out/3-page-$size.json"
    done
  done
done
for side in before after; do
  echo "== $side: ${!side}"
  "$python" native/bench/report.py "$results/$side"/run-*/[0-9]-*.json || true
done
