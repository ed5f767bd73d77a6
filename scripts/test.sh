#!/usr/bin/env bash
# Builds Brindlecove CRM and runs every test: the native unit, fault and
# end-to-end tests (the real window under Xvfb), the package, the fuzzers,
# the sanitizer build, the Windows build's tests under Wine and one quick
# run of the benchmarks.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the page's lint, the unit, fault and end-to-end tests only, for everyday work
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

scripts/install-deps.sh test

jobs=$(nproc)

# Xvfb for the tests that open the real window, unless a display is given.
use_display

scripts/fetch-axe.sh
# The page's lint first: it takes seconds and needs no build.
scripts/lint.sh
cmake --preset dev -S native >/dev/null
cmake --build build/dev -j "$jobs"
ctest --test-dir build/dev --output-on-failure --no-tests=error -j "$jobs"

if ((quick)); then exit 0; fi

# The Debian package: built from this tree, checked by its validators, unpacked and started.
if ! scripts/package.sh >build/package.log 2>&1; then
  tail -n 60 build/package.log
  echo "scripts/package.sh failed; its output is in build/package.log"
  exit 1
fi
PYTHONPATH=build/dev/contract dbus-run-session -- /usr/bin/python3 native/tests/package/test_package.py "$(tail -n 1 build/package.log)" -v

# Each libFuzzer target for 60 seconds from its seed corpus (clang, ASan, UBSan).
CC=clang-14 CXX=clang++-14 cmake -S native -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCRM_BUILD_FUZZ=ON -DCRM_BUILD_SHELL=OFF -DCRM_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_dispatch fuzz_csv fuzz_import fuzz_backup fuzz_dav_xml
fuzz_tmp=$(mktemp -d)
for target in dispatch csv import backup dav_xml; do
  mkdir -p "$fuzz_tmp/$target"
  # The stores live in TMPDIR; a memory file system keeps fsync cheap.
  if ! TMPDIR="$( [[ -w /dev/shm ]] && echo /dev/shm || echo /tmp )" \
      build/fuzz/fuzz/fuzz_$target -max_total_time=60 -timeout=10 -print_final_stats=1 \
      -dict=native/fuzz/$target.dict -artifact_prefix=build/fuzz/crash-$target- \
      "$fuzz_tmp/$target" native/fuzz/corpus/$target >"$fuzz_tmp/$target.log" 2>&1; then
    tail -n 60 "$fuzz_tmp/$target.log"
    echo "fuzz_$target failed; the input is in build/fuzz/crash-$target-*"
    exit 1
  fi
  runs=$(grep -m1 -o 'number_of_executed_units: *[0-9]*' "$fuzz_tmp/$target.log" | grep -o '[0-9]*$')
  echo "fuzz_$target: $runs executions in 60 s, no failure"
done
rm -rf "$fuzz_tmp"

# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
# the unit tests and the fault tests (crm-bridge processes built with them).
cmake --preset asan -S native >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure --no-tests=error -j "$jobs" -L 'unit|fault'

# The Windows build under Wine: unit tests, the console, the Win32 layer.
scripts/test-windows.sh

# The benchmarks build and run once on a small size. Their figures are not
# a verdict (those come from a full scripts/bench.sh on an idle machine), but
# a benchmark that fails or gives no figure fails this run (report.py says so).
scripts/bench.sh --quick
