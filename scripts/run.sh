#!/usr/bin/env bash
# Builds Brindlecove CRM (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -S native >/dev/null
cmake --build build/release --target crm
exec build/release/src/app/crm
