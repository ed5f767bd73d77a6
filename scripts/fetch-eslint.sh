#!/usr/bin/env bash
# Installs ESLint, the page's linter, into build/eslint from the npm registry:
# the version and every dependency pinned with their integrity by
# scripts/eslint/package-lock.json. Safe to run again; once installed it asks
# the network nothing until the lock file changes.
set -euo pipefail
cd "$(dirname "$0")/.."

lock=scripts/eslint/package-lock.json
target=build/eslint
stamp=$(sha256sum "$lock" | cut -d' ' -f1)

if [[ -x "$target/node_modules/.bin/eslint" && "$(cat "$target/stamp" 2>/dev/null)" == "$stamp" ]]; then exit 0; fi
rm -rf "$target"
mkdir -p "$target"
cp scripts/eslint/package.json "$lock" "$target/"
# npm ci installs exactly the lock file and refuses a tarball whose integrity differs.
(cd "$target" && npm ci --silent --no-audit --no-fund --ignore-scripts --prefer-offline)
echo "$stamp" >"$target/stamp"
