#!/usr/bin/env bash
# Lints the tree: the page (src/) with the pinned ESLint that
# scripts/fetch-eslint.sh installs, and the native C++ (native/) against
# .clang-format with Debian's clang-format 14.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh lint
scripts/fetch-eslint.sh
build/eslint/node_modules/.bin/eslint --max-warnings 0 --config scripts/eslint/eslint.config.mjs src

mapfile -t cpp < <(find native \( -name '*.cpp' -o -name '*.hpp' \) -type f | LC_ALL=C sort)
# --dry-run fails only on what is not a layout finding (a .clang-format it cannot read, a file it cannot open).
if ! findings=$(clang-format-14 --dry-run "${cpp[@]}" 2>&1 >/dev/null); then
  echo "$findings" >&2
  echo "clang-format-14 failed" >&2
  exit 1
fi
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' <<<"$findings" | uniq)
if ((${#unformatted[@]} == 0)); then exit 0; fi
for f in "${unformatted[@]:0:10}"; do
  clang-format-14 "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" - | head -n 40 || true
done
echo "clang-format: these files differ from .clang-format; clang-format-14 -i formats them:" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
