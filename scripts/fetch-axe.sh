#!/usr/bin/env bash
# Fetches axe-core, the accessibility checker that the end-to-end tests inject
# into the real page, into build/axe-core/axe.min.js. Pinned by version and
# checked against its registry integrity. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

version=4.10.2
integrity=sha512-RE3mdQ7P3FRSe7eqCWoeQ/Z9QXrtniSjp1wUjt5nRC3WIpz5rSCve6o3fsZ2aCpJtrZjSZgjwXAoTO5k4tEI0w==
target=build/axe-core

if [[ -f "$target/axe.min.js" && "$(cat "$target/version" 2>/dev/null)" == "$version" ]]; then exit 0; fi
rm -rf "$target"
mkdir -p "$target"
answer=$(cd "$target" && npm pack --json --silent "axe-core@$version")
if ! grep -q "\"integrity\": \"$integrity\"" <<<"$answer"; then
  echo "axe-core@$version does not have the pinned integrity" >&2
  exit 1
fi
tar -xzf "$target/axe-core-$version.tgz" -C "$target" package/axe.min.js
mv "$target/package/axe.min.js" "$target/axe.min.js"
rm -rf "$target/package" "$target/axe-core-$version.tgz"
echo "$version" >"$target/version"
