#!/usr/bin/env bash
# get_today under Wine beside Linux, on the same machine in the same run:
# crm-bridge.exe (scripts/build-windows.sh) and a Release crm-bridge answer
# the same store of 5,000 contacts and 50,000 logged notes. A figure is the
# time per call: (N calls - 1 call) / N, the best of three, so that the
# start of Wine is not counted. Floor: the Linux figure; target: within 2x.
#   scripts/bench-windows.sh [N]   (default 100 calls)
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${1:-100}

scripts/build-windows.sh >/dev/null
linux=build/bench-windows/linux
cmake -S native -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRM_BUILD_SHELL=OFF -DCRM_BUILD_TESTS=OFF >/dev/null
cmake --build "$linux" --target crm-bridge >/dev/null

export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
trap '"$wine_server" -k 2>/dev/null || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then wineboot -i >/dev/null 2>&1; "$wine_server" -w; fi

work=build/bench-windows
store=$work/store
rm -rf "$store"
mkdir -p "$store"
echo '{"cmd":"get_business"}' | "$linux/src/tools/crm-bridge" "$store" >/dev/null
sqlite3 "$store/crm.db" "
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)
INSERT INTO customers(name,company,email,phone,next_action,created_at)
SELECT 'Name '||i,'Company','c'||i||'@example.test','555 0100',
       CASE WHEN i%3=0 THEN date('now','-'||(i%40)||' days') ELSE '' END,
       datetime('now','-'||(i%90)||' days') FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000)
INSERT INTO customer_interactions(customer_id,note,created_at)
SELECT (i%5000)+1,'note '||i,datetime('now','-'||(i%100)||' days') FROM n;"
# The same store with one timestamp this program never writes: get_today
# answers it by its two queries instead of the scan.
mkdir -p "$store-queries"
cp "$store/crm.db" "$store-queries/crm.db"
sqlite3 "$store-queries/crm.db" "UPDATE customers SET created_at=5 WHERE id=7"

echo '{"cmd":"get_business"}' >"$work/one.txt"
for ((i = 0; i < calls; ++i)); do echo '{"cmd":"get_today"}'; done >"$work/many.txt"

seconds() { # command... < input: wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=6; ($end - $start) / 1000000000" | bc
}
per_call() { # folder command...: best of three, milliseconds per get_today
  local folder=$1 best="" one many t
  shift
  for _ in 1 2 3; do
    one=$(seconds "$@" "$folder" <"$work/one.txt")
    many=$(seconds "$@" "$folder" <"$work/many.txt")
    t=$(echo "scale=3; ($many - $one) * 1000 / $calls" | bc)
    if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

wine_store() { echo "Z:$(realpath "$1" | tr / '\\')"; }
printf '%-40s %10s %10s %7s %s\n' figure ours floor ratio target
for kind in scan queries; do
  folder=$store
  [[ $kind == queries ]] && folder=$store-queries
  on_linux=$(per_call "$folder" "$linux/src/tools/crm-bridge")
  on_wine=$(per_call "$(wine_store "$folder")" wine build/windows/src/tools/crm-bridge.exe)
  printf '%-40s %8s ms %8s ms %6.2fx %s\n' "get_today under Wine ($kind)" "$on_wine" "$on_linux" \
    "$(echo "scale=3; $on_wine / $on_linux" | bc)" "$([[ $kind == scan ]] && echo "<= 2x" || echo "(files of other tools)")"
done
